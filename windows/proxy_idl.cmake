# Writes the interface definition as the proxy/stub compiler is to read it: every
# SAFEARRAY(T)* parameter becomes LPSAFEARRAY*. Both declare the same argument (a pointer to
# an Automation array, sent with the system's LPSAFEARRAY user-marshal routines, which read
# the element type from the array itself), but widl 7 builds the marshaling of the
# SAFEARRAY(T) form from T's routines instead, which breaks every call that passes an array
# between apartments. The type library is still made from the interface definition as it is.
#   cmake -DINPUT=<idl> -DOUTPUT=<idl> -P proxy_idl.cmake
file(READ ${INPUT} text)
string(REGEX REPLACE "SAFEARRAY\\([A-Za-z_0-9 ]+\\) *\\*" "LPSAFEARRAY*" text "${text}")
file(WRITE ${OUTPUT} "${text}")
