// Shared pieces of the local stand-ins live beside this file.
