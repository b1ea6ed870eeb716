"""The builder: links the installer with its payload resources, lays the payload in and signs it.

__main__ is the program; command_line its options, packing its steps in order, inputs and names
its checks of what it reads and stores, linking, layout and checksum the image, signing and
credentials the signature.
"""
