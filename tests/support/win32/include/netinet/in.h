#pragma once
// See sys/socket.h of this folder.
#include <winsock2.h>
#include <ws2tcpip.h>
