#include "net/transfer/transfer_context.h"

#include "items/download_list.h"

namespace transfer {

items::DownloadItem* TransferContext::item(int32_t number) const {
  return list != nullptr ? list->Item(number) : nullptr;
}

TransferContext& Context() {
  static TransferContext context;
  return context;
}

}  // namespace transfer
