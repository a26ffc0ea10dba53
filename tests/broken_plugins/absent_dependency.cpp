// A DLL that a broken plug-in imports from and that is never put beside it.
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI AbsentFunction() {
    return 0;
}
