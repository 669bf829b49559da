/*
 * Resolves the context's optional list and prompts at each call, so a pointer the owner swaps or
 * clears counts from the next call.
 */
#include "net/transfer/transfer_context.h"

#include "items/download_list.h"
#include "ui/model/message_box.h"

namespace transfer {

items::DownloadItem* TransferContext::item(int32_t number) const {
  return list != nullptr ? list->Item(number) : nullptr;
}

ui::Prompts& TransferContext::prompter() const {
  return prompts != nullptr ? *prompts : ui::NoPrompts();
}

int TransferContext::ask(const std::string& text, uint32_t style, int timeoutSeconds) const {
  return prompter().Ask(text, style, timeoutSeconds);
}

TransferContext& Context() {
  // Built once, on first use, even when threads race; its fields keep their values between runs
  // until overwritten.
  static TransferContext context;
  return context;
}

}  // namespace transfer
