// Virtual memory: regions of address space reserved, then committed (backed by memory that
// reads as zero until it is written) and decommitted in whole pages, and released as a whole.
//
// A region is reserved at an address the system chooses (lpAddress null); pages are committed
// inside a region reserved before, or reserved and committed at once. Memory that is committed
// but never written takes no physical memory.
#pragma once
#include "basetsd_kiv.h"
#include "winerror.h"

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000

// MEM_RESERVE, MEM_COMMIT or both, with PAGE_NOACCESS, PAGE_READONLY or PAGE_READWRITE.
// Returns the first page of the range, or null with the error set (ERROR_INVALID_PARAMETER,
// ERROR_NOT_ENOUGH_MEMORY). Committing pages that are committed already keeps their contents.
EXTERN_C LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// MEM_DECOMMIT: the pages holding any byte of the range (dwSize 0 with the region's base: all
// of it) go back to reserved, their contents lost. MEM_RELEASE: dwSize 0 and the base of a
// region; frees the whole region.
EXTERN_C BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
