// Reads the description file through the kernel file system, so it may lie
// loose under the game's directory or inside a resource package.
#include <new>

#include "codec/check.h"
#include "codec/net_msg.h"
#include "kernel.h"

int CNetMsg::LoadDescription(const char* pszPath, char** ppDesc, int* pnSize) {
  *ppDesc = nullptr;
  if (pnSize) *pnSize = 0;
  try {
    CFileSystem fs;  // lives only while the file is read
    CStream* pStream = OpenFile(pszPath, "rb");
    if (!pStream) return -1;
    pStream->Seek(0, STREAM_SEEK_END);
    const int nSize = pStream->Seek(0, STREAM_SEEK_CUR);
    pStream->Seek(0, STREAM_SEEK_SET);
    int nResult = -1;
    char* pDesc = nSize >= 1 ? new (std::nothrow) char[nSize]() : nullptr;
    if (pDesc) {
      if (pStream->Read(pDesc, static_cast<unsigned int>(nSize)) && cn::codec::CheckDescHead(pDesc, nSize)) {
        *ppDesc = pDesc;
        if (pnSize) *pnSize = nSize;
        nResult = 0;
      } else {
        delete[] pDesc;
      }
    }
    pStream->Close();
    return nResult;
  } catch (...) {
    return -1;
  }
}
