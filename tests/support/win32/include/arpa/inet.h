#pragma once
// inet_addr and the byte-order calls of the test sources: Winsock's own.
#include <winsock2.h>
#include <ws2tcpip.h>
