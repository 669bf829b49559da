#pragma once
// Message boxes recorded instead of shown: installed for the life of the object, each box takes
// the next queued answer, else OK. It answers as the prompts handed to a part, too.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/message_box.h"

namespace testing_support {

class RecordingBoxes : public ui::MessageBoxHost, public ui::Prompts {
 public:
  RecordingBoxes() { ui::SetMessageBoxHost(this); }
  ~RecordingBoxes() override { ui::SetMessageBoxHost(nullptr); }
  RecordingBoxes(const RecordingBoxes&) = delete;
  RecordingBoxes& operator=(const RecordingBoxes&) = delete;

  int Show(const ui::MessageBoxRequest& request) override {
    shown.push_back(request);
    if (answers.empty()) return ui::IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  int Ask(std::string_view text, uint32_t style, int timeoutSeconds) override {
    ui::MessageBoxRequest request;
    request.text = ui::FilterText(text);
    request.style = style;
    request.timeoutSeconds = timeoutSeconds;
    return Show(request);
  }

  std::vector<ui::MessageBoxRequest> shown;
  std::deque<int> answers;
};

}  // namespace testing_support
