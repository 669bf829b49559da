#pragma once
// Verifies a file already on disk against the item's checksums: piece by piece (marking the
// segments that match as done) or as a whole file.
#include <functional>

namespace items {
class DownloadItem;
}

// progress gets 0..100. True when every piece, or the whole file, matched; a whole-file mismatch
// sets the item's progress back to 0 so the file is fetched again.
bool VerifyExistingFile(items::DownloadItem& item, const std::function<void(int)>& progress);
