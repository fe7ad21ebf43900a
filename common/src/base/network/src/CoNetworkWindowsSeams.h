// Test seams of the Windows network units: the system calls that tests
// replace to feed synthetic interface records and address changes. A null
// function puts the system's call back.
#ifndef VELORIN_CO_NETWORK_WINDOWS_SEAMS_H
#define VELORIN_CO_NETWORK_WINDOWS_SEAMS_H

#include "CoSocketCompat.h"

#include <windows.h>

namespace Velorin {
namespace CoNetworkWindowsSeams {

// The interface-list query: WSAIoctl(SIO_GET_INTERFACE_LIST) on the given
// socket into buffer; returns 0 (bytes in *returned) or a Winsock error.
typedef int (*InterfaceQuery)(SOCKET s, void* buffer, DWORD size, DWORD* returned);
void setInterfaceQuery(InterfaceQuery query);

// The request for the next address change (NotifyAddrChange): returns
// ERROR_IO_PENDING when the change will signal overlapped->hEvent.
typedef DWORD (*AddrChangeRequest)(HANDLE* handle, OVERLAPPED* overlapped);
void setAddrChangeRequest(AddrChangeRequest request);

} // namespace CoNetworkWindowsSeams
} // namespace Velorin

#endif
