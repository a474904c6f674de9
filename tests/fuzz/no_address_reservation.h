// Included by a target that renders a document per input (one translation
// unit each): makes the document buffer go without its address-space
// reservation.
//
// The buffer reserves tens of GiB of address space for every document; on a
// virtual machine mapping and unmapping that much costs more than rendering
// a small document, several times over, and a target renders thousands a
// second. Here every such reservation fails, so the buffer grows by remapping
// instead, as it does where address space is short; the text it holds is the
// same. Every other mapping goes to the kernel unchanged.
#pragma once

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (prot == PROT_NONE && (flags & MAP_NORESERVE) && fd == -1) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(::syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}
