// QEMU's firmware configuration device (fw_cfg), read through its legacy I/O
// ports; the runner hands each case to the bench as named fw_cfg files.
#pragma once

#include "Uefi/Base.h"

/**
  Reads the fw_cfg file Name into Buffer.

  @param Size  In: bytes Buffer holds. Out: the file's size.
  @retval EFI_SUCCESS           The whole file is in Buffer.
  @retval EFI_NOT_FOUND         No fw_cfg device, or no file of that name.
  @retval EFI_BUFFER_TOO_SMALL  Size tells how big the file is; nothing read.
**/
EFI_STATUS ReadFwCfgFile(CONST CHAR8 *Name, VOID *Buffer, IN OUT UINTN *Size);
