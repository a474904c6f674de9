"""A TDS 7.4 test server written from MS-TDS, independent of the C++ client."""
