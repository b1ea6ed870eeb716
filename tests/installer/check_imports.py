"""Fails unless the executable imports from kernel32 and advapi32 only, by name, and none of
their exports that Windows forwards to a library outside its known DLLs.

The loader binds every import before the entry point runs. For such a forwarder it loads the
library named in the forward by the search order, which begins with the executable's own folder:
a copy planted there (in a Downloads folder, say) would run inside the installer. The installer
reaches these functions at run time instead, once it has loaded their library by its full path.

Usage: check_imports.py EXECUTABLE
"""

import sys

import pefile

ALLOWED_LIBRARIES = ("KERNEL32.DLL", "ADVAPI32.DLL")

# Exports of the allowed libraries that Windows 7 to 11 forward to a library that is not one of
# its known DLLs (as the export tables of those versions show), by library, each with where it
# leads. Forwards to ntdll, kernelbase, sechost and the API sets are resolved without a search.
_CRYPTSP_FUNCTIONS = (
    "CryptAcquireContextA", "CryptAcquireContextW", "CryptContextAddRef", "CryptCreateHash",
    "CryptDecrypt", "CryptDeriveKey", "CryptDestroyHash", "CryptDestroyKey", "CryptDuplicateHash",
    "CryptDuplicateKey", "CryptEncrypt", "CryptEnumProviderTypesA", "CryptEnumProviderTypesW",
    "CryptEnumProvidersA", "CryptEnumProvidersW", "CryptExportKey", "CryptGenKey",
    "CryptGenRandom", "CryptGetDefaultProviderA", "CryptGetDefaultProviderW", "CryptGetHashParam",
    "CryptGetKeyParam", "CryptGetProvParam", "CryptGetUserKey", "CryptHashData",
    "CryptHashSessionKey", "CryptImportKey", "CryptReleaseContext", "CryptSetHashParam",
    "CryptSetKeyParam", "CryptSetProvParam", "CryptSetProviderA", "CryptSetProviderExA",
    "CryptSetProviderExW", "CryptSetProviderW", "CryptSignHashA", "CryptSignHashW",
    "CryptVerifySignatureA", "CryptVerifySignatureW",
)
FORWARDERS_OUTSIDE_KNOWN_DLLS = {
    "ADVAPI32.DLL": {
        "SystemFunction036": "cryptbase.dll",  # the random generator (RtlGenRandom)
        "SystemFunction040": "cryptbase.dll",  # RtlEncryptMemory
        "SystemFunction041": "cryptbase.dll",  # RtlDecryptMemory
        **{name: "cryptsp.dll" for name in _CRYPTSP_FUNCTIONS},
    },
    "KERNEL32.DLL": {},
}


def import_faults(path):
    """The reasons the executable's import table is refused; empty when it holds."""
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    faults = []
    for library in getattr(image, "DIRECTORY_ENTRY_IMPORT", []):
        name = library.dll.decode("ascii", "replace").upper()
        if name not in ALLOWED_LIBRARIES:
            faults.append(f"imports from {name}")
            continue
        forwarders = FORWARDERS_OUTSIDE_KNOWN_DLLS[name]
        for function in library.imports:
            if function.name is None:
                # What an ordinal leads to cannot be told here.
                faults.append(f"imports ordinal {function.ordinal} of {name}")
                continue
            function_name = function.name.decode("ascii", "replace")
            if function_name in forwarders:
                faults.append(f"imports {name}!{function_name}, which Windows forwards to "
                              f"{forwarders[function_name]}")
    return faults


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults = import_faults(arguments[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
