// Readable texts for the connection's error values and the proxy results,
// for the game's own messages and for the connection's log lines.
#include "cn/network.h"
#include "proxy/proxy.h"

// Turns one integer into readable text by trying three sources in turn: the connection's own error
// values, then the proxy results, then the socket library's codes. The first match wins, so a
// number known to an earlier source never reaches a later one.
const char* NetworkErrorText(int code) {
  switch (code) {
    case NETWORK_ERR_NONE:
      return "no error";
    case NETWORK_ERR_INIT_BUFFER_FAILED:
      return "NETWORK_ERR_INIT_BUFFER_FAILED: the connection's buffers could not be allocated";
    case NETWORK_ERR_INIT_NEW_NET_MSG_FAILED:
      return "NETWORK_ERR_INIT_NEW_NET_MSG_FAILED: the protocol description protocol/ov_cproto.bin did not load "
             "(the log names the path looked for and why)";
    case NETWORK_ERR_CONNECT_FAILED:
      return "NETWORK_ERR_CONNECT_FAILED: the server was not reached (GetLastNetErr() and the log name the step)";
    case NETWORK_ERR_BAD_HEAD_LEN:
      return "NETWORK_ERR_BAD_HEAD_LEN: a package head length other than 16 (the peer does not speak this protocol)";
    // The limit depends on direction: CheckOutgoingHead compares with CS_CLT_MAX_BODY_LEN,
    // SplitIncoming with CS_SVR_MAX_BODY_LEN.
    case NETWORK_ERR_BAD_BODY_LEN:
      return "NETWORK_ERR_BAD_BODY_LEN: a package body longer than the limit";
    case NETWORK_ERR_PACK_MSG_FAILED:
      return "NETWORK_ERR_PACK_MSG_FAILED: the record does not encode by library 2 of the description "
             "(unknown id, a count or string out of range)";
    case NETWORK_ERR_UNPACK_MSG_FAILED:
      return "NETWORK_ERR_UNPACK_MSG_FAILED: a received body does not decode by library 1 of the description "
             "(unknown id, another description, or the wrong key)";
    case NETWORK_ERR_NET_DOWN:
      return "NETWORK_ERR_NET_DOWN: the connection broke or the server closed it (GetLastNetErr() holds the "
             "socket error)";
    case NETWORK_ERR_DECRYPT_FAILED:
      return "NETWORK_ERR_DECRYPT_FAILED: a received body does not decrypt with the game key";
    // Breaks instead of returning, so that codes outside the connection's own values reach the
    // lookups below.
    default:
      break;
  }
  // A null result means the code is no proxy result and the search goes on. LogConnectFailure can
  // record a negative ProxyConnect result as the net error, which the positive test below would
  // miss.
  if (const char* proxy = cn::proxy::ProxyResultText(code)) return proxy;
  // A positive GetLastNetErr() is the socket library's own code: its text.
  if (code > 0) return cn::proxy::SocketErrorText(code);
  // Left for zero or negative codes that neither the switch nor the proxy lookup recognised.
  return "unknown error code";
}
