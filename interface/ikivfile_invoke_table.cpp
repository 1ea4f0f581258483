// The method table of IKIVFile: its rows come from the interface definition.
#include "ikivfile_invoke_table.h"

const KivMethodEntry kKivMethodTable[] = {
#include "ikivfile_invoke_table.inc"
};
const UINT kKivMethodCount = sizeof kKivMethodTable / sizeof kKivMethodTable[0];

const KivMethodEntry* FindKivMethod(DISPID dispid)
{
    for (const KivMethodEntry& entry : kKivMethodTable) {
        if (entry.dispid == dispid) return &entry;
    }
    return nullptr;
}
