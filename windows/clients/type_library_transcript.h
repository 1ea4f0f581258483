// A transcript of the type library as a client reads it through ITypeInfo and ITypeLib: the
// library's attributes and documentation, then each type (sorted by name) with its
// attributes, functions, parameters, fields and implemented interfaces. Built for Linux (the
// platform's type library reader over the library's own type library) and for Windows (the
// system's reader over the type library that widl compiled from the same interface
// definition), so the two can be compared line for line.
#pragma once
#include <KIVFileLib2.h>

#include <string>

// Starts from the type information that the object's IDispatch gives.
std::string KivTypeLibraryTranscript(IDispatch* object);
