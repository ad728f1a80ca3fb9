#include "platform/process.h"

namespace orvik::platform {

// Moving a ChildProcess hands over the duty to let go of the process; release() is each
// system's own.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept : id_(o.id_), handle_(o.handle_), owned_(o.owned_) {
  o.owned_ = false;
}
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    release();
    id_ = o.id_;
    handle_ = o.handle_;
    owned_ = o.owned_;
    o.owned_ = false;
  }
  return *this;
}
ChildProcess::~ChildProcess() { release(); }

}  // namespace orvik::platform
