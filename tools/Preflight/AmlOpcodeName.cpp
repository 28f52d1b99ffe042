#include "AmlOpcodeName.h"

#include "AmlGrammar.h"

const char *AmlOpcodeName(UINT16 Opcode) {
  const AML_OPCODE *Row = AmlOpcodeRow(Opcode);
  return Row != nullptr ? Row->Name : nullptr;
}
