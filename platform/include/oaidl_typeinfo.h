// ITypeInfo, ITypeLib and the records that describe types (filled in with the type information support).
#pragma once
