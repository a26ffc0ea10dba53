#include "fault_text.h"

#include "wide_text.h"

namespace {

// A code and its words, for the exception codes and the kinds of access.
struct Named {
    ULONG_PTR code;
    const char* words;
};
constexpr Named kFaultNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_IN_PAGE_ERROR, "page of a file that could not be read"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
    {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
};

// An access violation's first parameter: how the access went, as the
// system defines it. Any other value is no access it names.
constexpr Named kAccessNames[] = {
    {EXCEPTION_READ_FAULT, "reading"},
    {EXCEPTION_WRITE_FAULT, "writing"},
    {EXCEPTION_EXECUTE_FAULT, "executing"},
};

} // namespace

const char* AccessKind(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
        return nullptr;
    for (const Named& access : kAccessNames)
        if (access.code == record.ExceptionInformation[0])
            return access.words;
    return nullptr;
}

std::string FaultText(const EXCEPTION_RECORD& record) {
    if (const char* access = AccessKind(record))
        return std::string("access violation ") + access + " " +
               HexWord(static_cast<DWORD>(record.ExceptionInformation[1]));
    for (const Named& fault : kFaultNames)
        if (fault.code == record.ExceptionCode)
            return fault.words;
    return "exception " + HexWord(record.ExceptionCode);
}
