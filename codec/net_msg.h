#pragma once
// The message codec: one loaded protocol description, the message library it
// serves and an index from message id to the type record of the message body.
// Pack encodes a host record into wire bytes, Unpack decodes wire bytes into a
// host record; both walk the description and never read or write outside the
// buffers they are given, whatever the description or the bytes hold.
#include <cstddef>
#include <cstdint>

#include "codec/description.h"

namespace cn::codec {
struct SPlanProgram;
}

class CNetMsg {
 public:
  CNetMsg();
  ~CNetMsg();
  CNetMsg(const CNetMsg&) = delete;
  CNetMsg& operator=(const CNetMsg&) = delete;

  // Loads the description at pszPath through the kernel file system, checks
  // it, finds library nLibId and builds the message index. nVersion is the
  // protocol version of this client (0: every version). True when ready.
  bool Init(const char* pszPath, int nVersion, int nLibId);

  // As Init, from a description already in memory (nSize bytes at pData,
  // copied). Used by tools and tests that have no file system.
  bool InitFromMemory(const void* pData, int nSize, int nVersion, int nLibId);

  // Frees the description and the index; does nothing when none is held.
  void Release();

  // Encodes message nMsgId from the host record pHost (nHostLen bytes) into
  // pOut. nOutLen gives the room at pOut on entry and the bytes written on
  // return (0 on failure). False on an unknown id or any failure of the walk.
  bool Pack(int nMsgId, const char* pHost, int nHostLen, char* pOut, int& nOutLen);

  // Decodes nNetLen wire bytes at pNet of message nMsgId into the host buffer
  // pHost. nHostLen gives the buffer's capacity on entry and the host length
  // produced on return (0 on failure). False on an unknown id or any failure.
  bool Unpack(int nMsgId, const char* pNet, int nNetLen, char* pHost, int& nHostLen);

  // Why Pack (ExplainPack) or Unpack (ExplainUnpack) refused message nMsgId
  // with these bytes: one line naming the message, the library and the field
  // or limit ("message 1000 of library 2: text field 'szText' does not end
  // inside its array of 32 bytes (no NUL)"), written into out (size bytes)
  // and returned. The bytes are walked again the plain way; what that walk
  // writes goes to pScratch (nScratchCap bytes: the room the refused call
  // had, and its output buffer will do). Only for after a refusal.
  const char* ExplainPack(int nMsgId, const char* pHost, int nHostLen, char* pScratch, int nScratchCap, char* out,
                          size_t size) const;
  const char* ExplainUnpack(int nMsgId, const char* pNet, int nNetLen, char* pScratch, int nScratchCap, char* out,
                            size_t size) const;
  // The name of message nMsgId in the library (at most 63 characters, not
  // NUL-terminated when it fills its field: *pnLen gives its length), or
  // null when the library has no such message. A walk of the library: for
  // tools and the wire trace, not for every message.
  const char* FindMessageName(int nMsgId, int* pnLen) const;
  // The library this codec serves (0 before Init).
  int GetLibraryId() const { return libraryId_; }

  // Reads the whole file at pszPath through a kernel file system that lives
  // for this call only. 0 with *ppDesc set to a new[] block whose size, magic
  // and format version are right (*pnSize its length, when given); -1 otherwise.
  int LoadDescription(const char* pszPath, char** ppDesc, int* pnSize = nullptr);

  // Binary search of the library directory of pDesc (a block accepted by
  // LoadDescription) for nLibId. 0 with *ppLib set to the library's type
  // record, or -1 with *ppLib set to null.
  int FindLibrary(const char* pDesc, int nLibId, const cn::codec::STypeDesc** ppLib);

  // Checks the library held by the codec and every type record its messages
  // reach, then builds the index from message id to body type and the
  // encoder's and the decoder's plan of every message. True on success.
  bool BuildIndex();

  // Accessors for tools and tests.
  const char* GetPath() const { return path_; }
  int GetIndexSize() const { return indexSize_; }
  int GetVersion() const { return version_; }
  const char* GetDescription() const { return description_; }
  int GetDescriptionSize() const { return descriptionSize_; }
  const cn::codec::STypeDesc* GetLibrary() const { return library_; }
  // The body type of message nMsgId, or null when the id is not served.
  const cn::codec::STypeDesc* FindMessage(int nMsgId) const;

 private:
  bool Adopt(char* pDesc, int nSize);

  char path_[1024];
  int libraryId_;
  char* description_;
  const cn::codec::STypeDesc* library_;
  const cn::codec::STypeDesc** index_;
  int indexSize_;
  int version_;
  int descriptionSize_;
  cn::codec::SPlanProgram* packProgram_;    // owned; the encoder's plan, built with the index
  cn::codec::SPlanProgram* unpackProgram_;  // owned; the decoder's plan, built with the index
};
