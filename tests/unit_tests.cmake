# Unit tests: see fake_dos.hpp
