/*
 * Converts text both ways between UTF-16 and Python's str. Each function creates Python objects,
 * so the caller must hold the GIL; a failed conversion leaves as error_already_set.
 */
#include "py_text.h"

#include <cstring>

namespace py = pybind11;

namespace kivpy {

py::str PyText(const std::u16string& text)
{
    // With the order given, a leading U+FEFF stays in the text as a character.
    int byteOrder = -1;  // little endian, as char16_t is here
    PyObject* object = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                             static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", &byteOrder);
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(object);
}

py::object PyText(BSTR text)
{
    if (text == nullptr) return py::str("");
    // The stored length counts, so a null character inside the BSTR does not end the text.
    return PyText(std::u16string(text, SysStringLen(text)));
}

std::u16string WideOf(const py::str& text)
{
    // This codec writes no byte order mark. U+1F600 gives 4 bytes, thus two units in the result.
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass");
    if (bytes == nullptr) throw py::error_already_set();
    // Owns the bytes until return; data points into them.
    py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
    const char* data = PyBytes_AS_STRING(bytes);
    const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(bytes));
    std::u16string out(size / 2, u'\0');
    std::memcpy(out.data(), data, size);
    return out;
}

}  // namespace kivpy
