/*
 * Wires the listener's callbacks to this object's handlers; the destructor stops the listener
 * while the members they use still exist.
 */
#include "server/ufileserver.h"

#include "server/ustatistics.h"

TFileServer::TFileServer() {
  FileServer1.OnConnect = [this](TTcpConnection& c) { FileServer1Connect(c); };
  FileServer1.OnExecute = [this](TTcpConnection& c) { return FileServer1Execute(c); };
}

TFileServer::~TFileServer() { FileServer1.Stop(); }

void TFileServer::FileServer1Connect(TTcpConnection& c) {
  c.SetReadTimeout(ReadTimeout);
  AddConnection();
}
