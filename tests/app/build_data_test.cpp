/*
 * Checks how a build's data is cut out of a program file and read back. The extraction tests write
 * a made-up image into a temporary folder, call ExtractBuildData on it, and compare the output
 * file or the message boxes recorded meanwhile. Some then load the output into a CIniData and read
 * it through BuildData, which shows that the saved form is usable. The last test looks at the
 * built stub itself.
 */
#include "app/build_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"
#include "ui/model/message_box.h"

using testing_support::ReadFile;
using testing_support::RecordingBoxes;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Connections is 4 because the default is 2: reading back 4 proves the value came from the block.
const std::string kIniBlock =
    "[0000]\r\nDesc=Setup\r\nSize=1234\r\n\r\n[Parcel]\r\nName=Demo "
    "Parcel\r\nConnections=4\r\n\r\n";

// A stand-in program image: bytes up to the search offset, then the block and a tail.
std::string program(const std::string& block, const std::string& tail = "") {
  // The filler is one repeated letter, so no marker can turn up in it by chance.
  std::string image(static_cast<size_t>(kBuildDataSearchFrom), 'x');
  return image + "\r\n\r\n" + block + tail;
}

// gtest makes a new fixture for each test, so the folder and the recorded boxes start afresh.
class BuildDataTest : public ::testing::Test {
 protected:
  // The final 1 replaces a value inherited from the environment.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }

  // Uses the same two file names each time. An existing target makes extraction fail, so a test
  // that extracts successfully more than once must remove the output in between.
  bool extract(const std::string& image) {
    WriteFile(dir_.file("prog"), image);
    return ExtractBuildData(dir_.file("prog"), dir_.file("out.data0"));
  }

  TempDir dir_;
  RecordingBoxes boxes_;
};

// The block is kept exactly from the end of the start marker to the beginning of the end marker:
// the blank line after the start marker stays, the tail goes.
TEST_F(BuildDataTest, ExtractsTheIniBlockBetweenItsMarkers) {
  ASSERT_TRUE(extract(program(BuildDataMarkers::IniStart() + "\r\n\r\n" + kIniBlock +
                                  BuildDataMarkers::IniEnd() + "\r\n\r\n",
                              "SIGNATURE\x01\x02")));
  EXPECT_EQ(ReadFile(dir_.file("out.data0")), "\r\n\r\n" + kIniBlock);
  EXPECT_TRUE(boxes_.shown.empty());
}

// The program file is searched a megabyte at a time: a marker cut in two by the edge of one
// read is still found, wherever the edge falls in it, and the block comes out whole.
TEST_F(BuildDataTest, MarkersAcrossTheEdgeOfAReadAreFound) {
  const std::string start = BuildDataMarkers::IniStart();
  const std::string end = BuildDataMarkers::IniEnd();
  // The edge lies one megabyte plus the marker's length less one past the search offset; for a
  // marker of 18 bytes that is 1,048,576 + 17.
  const size_t edge = static_cast<size_t>(kBuildDataSearchFrom) + (1u << 20) + start.size() - 1;
  // In turn: only the first byte before the edge, half of the marker, all but its last byte, the
  // whole marker ending at the edge, and the marker beginning exactly there.
  for (size_t before : {size_t{1}, start.size() / 2, start.size() - 1, start.size(), size_t{0}}) {
    SCOPED_TRACE("marker begins " + std::to_string(before) + " bytes before the edge");
    std::string image(edge - before, 'x');
    // The end marker straddles the next edge too.
    const size_t nextEdge = edge + (1u << 20);
    std::string block = "\r\n\r\n" + kIniBlock;
    // Pads with spaces until the end marker starts half its length before the next edge. The sum
    // must be taken before the image grows in the line below, and the spaces belong to the
    // expected block.
    block +=
        std::string(nextEdge - (image.size() + start.size() + block.size()) - end.size() / 2, ' ');
    image += start + block + end + "\r\n";
    ASSERT_TRUE(extract(image));
    EXPECT_EQ(ReadFile(dir_.file("out.data0")), block);
    std::remove(dir_.file("out.data0").c_str());
  }
}

TEST_F(BuildDataTest, WithoutAnEndMarkerTheDataRunsToTheEndAndStillLoads) {
  // The explicit length keeps the zero bytes; a plain C string would end at the first one.
  const std::string cert = std::string("\x30\x82\x05\x00 certificate table\0\0\0", 24);
  ASSERT_TRUE(extract(program(BuildDataMarkers::IniStart() + "\r\n\r\n" + kIniBlock, cert)));
  // With nothing to mark the end, the bytes after the block are saved too, and the loads below
  // must still find the values.
  EXPECT_EQ(ReadFile(dir_.file("out.data0")), "\r\n\r\n" + kIniBlock + cert);
  CIniData store;
  store.Load(dir_.file("out.data0"));
  BuildData build(store);
  EXPECT_EQ(build.Name(), "Demo Parcel");
  EXPECT_EQ(build.Connections(), 4);
  EXPECT_EQ(store.GetInt64("0000", "Size"), 1234);
}

TEST_F(BuildDataTest, XmlBlocksAreStoredInTheStoresOwnXmlForm) {
  const std::string xmlBody =
      "\r\n<Parcel>\r\n<Name>Xml Parcel</Name>\r\n<Accelerate>1</Accelerate>\r\n</Parcel>\r\n"
      "<0000>\r\n<Size>99</Size>\r\n</0000>\r\n";
  // The first image wraps the body in comment markers; the second starts with an XML declaration
  // and has no end marker.
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"comment markers",
       program(BuildDataMarkers::XmlStart() + xmlBody + BuildDataMarkers::XmlEnd() + "\r\n")},
      {"declaration only",
       program(CIniData::XmlDeclarationStart() + " version=\"1.0\" ?>" + xmlBody)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(dir_.file("prog"), c.image);
    std::remove(dir_.file("out.data0").c_str());
    ASSERT_TRUE(ExtractBuildData(dir_.file("prog"), dir_.file("out.data0")));
    const std::string saved = ReadFile(dir_.file("out.data0"));
    // The first image's body has no declaration of its own, yet the saved form must begin with
    // one.
    EXPECT_TRUE(saved.starts_with(CIniData::XmlDeclarationStart())) << saved;
    CIniData store;
    store.Load(dir_.file("out.data0"));
    EXPECT_TRUE(store.IsXml());
    BuildData build(store);
    EXPECT_EQ(build.Name(), "Xml Parcel");
    EXPECT_TRUE(build.Accelerate());
    EXPECT_EQ(store.GetInt64("0000", "Size"), 99);
  }
}

TEST_F(BuildDataTest, AProgramWithoutABlockWasNotCustomized) {
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"no block", std::string(400000, 'x')},
      // A marker inside the program's own first bytes is never taken for a block.
      {"marker too early",
       BuildDataMarkers::IniStart() + "\r\n" + kIniBlock + std::string(300000, 'x')},
      {"short file", std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder lives through the whole loop, so it is emptied to make the count of one hold
    // for each case.
    boxes_.shown.clear();
    EXPECT_FALSE(extract(c.image));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(
        boxes_.shown[0].text,
        "The XHaulmarkParcelX build file has not been customized.  Please use the build tool!");
    // The mask keeps only the icon bits of the style, so the choice of buttons does not matter
    // here.
    EXPECT_EQ(boxes_.shown[0].style & 0xF0, ui::MB_ICONEXCLAMATION);
    EXPECT_FALSE(testing_support::ReadFile(dir_.file("out.data0")).size());
  }
}

TEST_F(BuildDataTest, FileErrorsSayExtractionFailed) {
  // The target must not exist beforehand, and a missing program cannot be read.
  WriteFile(dir_.file("out.data0"), "old");
  EXPECT_FALSE(extract(program(BuildDataMarkers::IniStart() + kIniBlock)));
  EXPECT_EQ(ReadFile(dir_.file("out.data0")), "old");
  // The target name is new, so the missing program is the only reason left to fail.
  EXPECT_FALSE(ExtractBuildData(dir_.file("missing"), dir_.file("other.data0")));
  // One box for each of the two failures.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  for (const auto& box : boxes_.shown)
    EXPECT_EQ(box.text, "Error extracting data!");
}

// An empty store stands for a build that sets nothing. The totals give -1, which keeps an absent
// total apart from a real 0.
TEST_F(BuildDataTest, KeysReadTheirDefaultsWhenAbsent) {
  CIniData store;
  BuildData build(store);
  EXPECT_EQ(build.TotalFiles(), -1);
  EXPECT_EQ(build.TotalSize(), -1);
  EXPECT_EQ(build.WindowWidth(), 475);
  EXPECT_EQ(build.WindowHeight(), 300);
  EXPECT_EQ(build.Connections(), 2);
  EXPECT_EQ(build.StartupWebPageX(), 640);
  EXPECT_EQ(build.StartupWebPageY(), 480);
  EXPECT_TRUE(build.ShowPoweredByHaulmark());
  EXPECT_TRUE(build.ShowAboutInOptions());
  EXPECT_FALSE(build.Accelerate());
  EXPECT_FALSE(build.NoPrompt());
  EXPECT_EQ(build.WindowStyle(), 0);
  EXPECT_EQ(build.SkipProxy(), 0);
  EXPECT_EQ(build.Elapsed(), 0);
  EXPECT_EQ(build.TotalDone(), 0);
  EXPECT_EQ(build.AppName(), "");
  // The calls add up: 1000 + 24 gives 1024 and 7 + 3 gives 10.
  build.AddFinishedItem(1000, 7);
  build.AddFinishedItem(24, 3);
  EXPECT_EQ(build.TotalDone(), 1024);
  EXPECT_EQ(build.TotalElapsed(), 10);
  // The separators are dropped when the number is read, and five billion does not fit in 32 bits,
  // so the size must be carried in 64.
  store.SetString("Parcel", "TotalSize", "5,000,000,000");
  EXPECT_EQ(build.TotalSize(), 5000000000LL);
}

// The program searches its own file for the markers, so it must not hold them forward.
TEST(StubTest, TheBuiltStubHoldsNoMarkerForward) {
  const std::string stub = ReadFile(HM_STUB_PATH);
  // Guards the checks below: an empty read holds no marker either and would pass them all.
  ASSERT_GT(stub.size(), 10000u);
  for (const char* marker : {"----START-DATA----", "<!-- START DATA -->", "<?xml", "<?XML",
                             "----END-DATA----", "<!-- END DATA -->"}) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(stub.find(marker), std::string::npos);
  }
}

}  // namespace
