#include "kivfilelib2_app.h"

#include "proxy_stub.h"

BOOL CKIVFileLib2App::InitInstance(HINSTANCE instance)
{
    // The proxy/stub keeps the handle for its registration.
    PrxDllMain(instance);
    m_initialised = instance != nullptr;
    return m_initialised ? TRUE : FALSE;
}

int CKIVFileLib2App::ExitInstance()
{
    m_initialised = false;
    return 0;
}
