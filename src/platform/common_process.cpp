#include "platform/process.h"

namespace orvik::platform {

// Moving a ChildProcess hands over the duty to let go of the process; release() is each
// system's own.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : id_(o.id_), handle_(o.handle_), owned_(o.owned_), ended_(o.ended_) {
  o.owned_ = false;
  o.handle_ = -1;
}
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    release();
    id_ = o.id_;
    handle_ = o.handle_;
    owned_ = o.owned_;
    ended_ = o.ended_;
    o.owned_ = false;
    o.handle_ = -1;
  }
  return *this;
}
ChildProcess::~ChildProcess() { release(); }

Result<ChildProcess> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& working_dir, const OutputHandle& out,
                                    const OutputHandle& err) {
  return start_process(program, args,
                       ChildOptions{.working_dir = working_dir,
                                    .in = ChildStream::none(),
                                    .out = ChildStream::to(out),
                                    .err = ChildStream::to(err),
                                    .own_group = true});
}

}  // namespace orvik::platform
