"""Fails unless the executable imports from kernel32 and advapi32 only, by name, and none of
their exports that Windows forwards to a library outside its known DLLs; unless it looks
SetDefaultDllDirectories up at run time rather than importing it; and unless it has a load
configuration that asks for its imports from the system directory alone.

The loader binds every import before the entry point runs. For such a forwarder it loads the
library named in the forward by the search order, which begins with the executable's own folder:
a copy planted there (in a Downloads folder, say) would run inside the installer. The installer
reaches these functions at run time instead, once it has loaded their library by its full path.
Imported, SetDefaultDllDirectories would keep the installer from starting where it is missing
(Windows 7 without its 2011 loader update). The load configuration's DependentLoadFlags confines
the search for the imports themselves on Windows 10 and later; a load configuration whose sizes
disagree, or that points anywhere, can keep the program from starting.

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


def import_faults(image):
    """The reasons the executable's import table is refused; empty when it holds."""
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


# The library search that the installer confines itself to, looked up at run time.
RUN_TIME_LOOKUPS = ("SetDefaultDllDirectories",)
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# The 64-bit load configuration up to its guard flags, the size the installer's structure has.
LOAD_CONFIG_SIZE = 0x70
# Fields that hold addresses: the loader writes a cookie wherever SecurityCookie points.
LOAD_CONFIG_ADDRESSES = ("LockPrefixTable", "EditList", "SecurityCookie", "SEHandlerTable")


def run_time_lookup_faults(image):
    faults = []
    imported = {function.name.decode("ascii", "replace")
                for library in getattr(image, "DIRECTORY_ENTRY_IMPORT", [])
                for function in library.imports if function.name is not None}
    for name in RUN_TIME_LOOKUPS:
        if name in imported:
            faults.append(f"imports {name}, which it must look up at run time")
        if image.__data__.find(name.encode("ascii") + b"\0") < 0:
            faults.append(f"does not carry the name {name} to look it up")
    return faults


def load_config_faults(image):
    """The reasons the load configuration is refused; empty when it holds."""
    directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
    if directory.VirtualAddress == 0:
        return ["has no load configuration"]
    section = image.get_section_by_rva(directory.VirtualAddress)
    if section is None or directory.VirtualAddress + directory.Size > (
            section.VirtualAddress + section.Misc_VirtualSize):
        return ["its load configuration lies outside any section"]
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]])
    config = image.DIRECTORY_ENTRY_LOAD_CONFIG.struct
    data = image.get_data(directory.VirtualAddress, directory.Size)
    faults = []
    if directory.Size != LOAD_CONFIG_SIZE or config.Size != LOAD_CONFIG_SIZE:
        faults.append(f"load configuration of {config.Size:#x} bytes in a directory of "
                      f"{directory.Size:#x}, not {LOAD_CONFIG_SIZE:#x}")
    # pefile and mingw's header call DependentLoadFlags Reserved1.
    if config.Reserved1 != LOAD_LIBRARY_SEARCH_SYSTEM32:
        faults.append(f"DependentLoadFlags {config.Reserved1:#x}, not "
                      f"{LOAD_LIBRARY_SEARCH_SYSTEM32:#x}")
    for field in LOAD_CONFIG_ADDRESSES:
        if getattr(config, field):
            faults.append(f"load configuration field {field} is not 0")
    # Nothing else is asked of the loader: every other byte is 0.
    rest = bytearray(data)
    rest[0:4] = bytes(4)
    rest[0x4E:0x50] = bytes(2)
    if any(rest):
        faults.append("load configuration has other fields set")
    return faults


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    image = pefile.PE(arguments[1], fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    faults = import_faults(image) + run_time_lookup_faults(image) + load_config_faults(image)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
