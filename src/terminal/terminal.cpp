/*
 * Builds the session first, then each subsystem on its own view of that session, in member order.
 * The reader decodes KVR frames with the session's current decode context.
 */
#include "terminal.h"

#include "decoders.h"

namespace koru {

Terminal::Terminal(Ports ports, EventLoop& loop, std::string programFolder, std::string version)
    : session(ports, std::move(programFolder), std::move(version)),
      decode(DecodeView::Of(session)),
      reader(ReaderView::Of(session),
             [this](const std::string& frame) {
               DecodeKvrFrame(frame, session.DecodeContextNow(), session.console);
             }),
      send(SendView::Of(session)),
      link(LinkView::Of(session), loop) {}

}  // namespace koru
