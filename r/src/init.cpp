// The routines R may call, registered by name, so that no other symbol of the library is looked
// up dynamically.
#include <cpp11/declarations.hpp>

#include <R_ext/Rdynload.h>

SEXP KivReadGrid(SEXP args);
SEXP KivReadEvents(SEXP args);
SEXP KivReadFile(SEXP args);
SEXP KivModule(SEXP module);

extern "C" {

SEXP kivfile_read_grid(SEXP args)
{
    BEGIN_CPP11
    return KivReadGrid(args);
    END_CPP11
}

SEXP kivfile_read_events(SEXP args)
{
    BEGIN_CPP11
    return KivReadEvents(args);
    END_CPP11
}

SEXP kivfile_read_file(SEXP args)
{
    BEGIN_CPP11
    return KivReadFile(args);
    END_CPP11
}

SEXP kivfile_module(SEXP module)
{
    BEGIN_CPP11
    return KivModule(module);
    END_CPP11
}

static const R_CallMethodDef kCallRoutines[] = {
    {"read_grid", reinterpret_cast<DL_FUNC>(&kivfile_read_grid), 1},
    {"read_events", reinterpret_cast<DL_FUNC>(&kivfile_read_events), 1},
    {"read_file", reinterpret_cast<DL_FUNC>(&kivfile_read_file), 1},
    {"module", reinterpret_cast<DL_FUNC>(&kivfile_module), 1},
    {nullptr, nullptr, 0}};

void R_init_kivfile(DllInfo* dll)
{
    R_registerRoutines(dll, nullptr, kCallRoutines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
