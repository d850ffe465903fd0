#pragma once
// Message boxes for the dialogs' tests: each box is recorded, and answered
// from a queue of answers (OK once the queue is empty).

#include <deque>
#include <string>
#include <vector>

#include "hosts/desktop/dialogs/message_boxes.h"

namespace veltra::test {

struct RecordedBox {
  std::string text;
  std::string caption;
  BoxStyle style;
};

class RecordedBoxes final : public desktop::MessageBoxes {
 public:
  BoxAnswer Show(QWidget*, std::string_view text, std::string_view caption, BoxStyle style) override {
    shown.push_back({std::string(text), std::string(caption), style});
    if (answers.empty()) return BoxAnswer::Ok;
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const RecordedBox& box : shown) texts.push_back(box.text);
    return texts;
  }

  std::deque<BoxAnswer> answers;
  std::vector<RecordedBox> shown;
};

}  // namespace veltra::test
