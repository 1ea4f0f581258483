// Holds the registrar's exclusive run for the length of a registration or an unregistration,
// so that the steps of another one (in this process or another) cannot fall between its steps.
#pragma once
#include <windows.h>

#include <kiv_registrar.h>

class ExclusiveRegistration {
public:
    ExclusiveRegistration() : m_result(KivRegistrarBeginExclusive()) {}
    ~ExclusiveRegistration()
    {
        if (SUCCEEDED(m_result)) KivRegistrarEndExclusive();
    }
    ExclusiveRegistration(const ExclusiveRegistration&) = delete;
    ExclusiveRegistration& operator=(const ExclusiveRegistration&) = delete;

    // S_OK while the run is held; else why it could not be taken.
    HRESULT Result() const { return m_result; }

private:
    HRESULT m_result;
};
