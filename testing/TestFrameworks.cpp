// Only the precompiled header is used, by every test program.
