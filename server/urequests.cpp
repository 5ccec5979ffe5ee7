// The requests that the handler dispatches to once every check has passed.
#include "server/ufileserver.h"

asio::awaitable<bool> TFileServer::Dispatch(TTcpConnection&, const TSessionValues&) {
  co_return false;
}
