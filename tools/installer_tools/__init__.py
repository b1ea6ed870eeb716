"""The release tools: two programs over a shared core.

builder/ (tools/pack-installer, python3 -m installer_tools.builder) packs an archive and a setup
program into the installer; inspector/ (tools/inspect-installer, python3 -m
installer_tools.inspector) reads a packed installer without running it. Both rest on the modules
here: installer_rules (the installer's rules, stated once), cabinet (a setup cabinet's first file
read back, a setup wrapped in one), errors (the Refusal that ends a program with one line),
external (the programs run and the input files read, each failure a Refusal) and pe_checksum (the
PE checksum's arithmetic).
"""
