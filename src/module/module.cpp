// The module shell of qoDUVoriZodo.dll.
//
// It stands in for the shell of an MFC regular DLL: one CWinApp-derived
// application object (CQoDUVoriZodoApp) constructed at load with no name,
// overriding neither InitInstance nor ExitInstance. MFC's default start-up and
// shut-down do nothing for this library, and the library keeps no global state
// of its own, so the shell is an entry point that only reports success. The C
// runtime's DLL start-up code runs around it as usual.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*hinstDLL*/, DWORD /*fdwReason*/,
                               LPVOID /*lpvReserved*/) {
  return TRUE;
}
