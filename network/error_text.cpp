// Readable texts for the connection's error values and the proxy results,
// for the game's own messages and for the connection's log lines.
#include "cn/network.h"
#include "proxy/proxy.h"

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
    case cn::proxy::PROXY_ERR_NO_SOCKET:
      return "no socket could be created";
    case cn::proxy::PROXY_ERR_DIRECT:
      return "the server refused the connection or did not answer";
    case cn::proxy::PROXY_ERR_BAD_TYPE:
      return "the proxy settings name no known proxy type (0 to 3)";
    case cn::proxy::PROXY_ERR_SOCKS_REPLY:
      return "SOCKS5 handshake: the proxy refused to connect to the server";
    case cn::proxy::PROXY_ERR_SOCKS_REQUEST:
      return "SOCKS5 handshake: the connect request could not be sent to the proxy";
    case cn::proxy::PROXY_ERR_SOCKS_STATUS:
      return "SOCKS5 authentication: the proxy refused the user name or password";
    case cn::proxy::PROXY_ERR_SOCKS_AUTH_SEND:
      return "SOCKS5 authentication: the user name and password could not be sent to the proxy";
    case cn::proxy::PROXY_ERR_SOCKS_ANSWER:
      return "SOCKS4 handshake: the proxy refused the request, or SOCKS5 handshake: the proxy accepts none of "
             "the offered methods";
    case cn::proxy::PROXY_ERR_SOCKS_SEND:
      return "SOCKS handshake: the first request could not be sent to the proxy";
    case cn::proxy::PROXY_ERR_SOCKS_CONNECT:
      return "the proxy refused the connection or did not answer";
    case cn::proxy::PROXY_ERR_HTTP_TUNNEL:
      return "HTTP tunnel: the proxy opened no tunnel (without authentication, with Basic and with NTLM)";
    default:
      return "unknown error code";
  }
}
