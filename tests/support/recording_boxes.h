#pragma once
// Message boxes recorded instead of shown: installed for the life of the object, each box takes
// the next queued answer, else OK.
#include <deque>
#include <string>
#include <vector>

#include "ui/model/message_box.h"

namespace testing_support {

class RecordingBoxes : public ui::MessageBoxHost {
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

  std::vector<ui::MessageBoxRequest> shown;
  std::deque<int> answers;
};

}  // namespace testing_support
