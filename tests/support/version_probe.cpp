// A program that does nothing; the build stamps a version into it so the
// tests can read a stamped ELF file that is not the test program itself.
int main() {
  return 0;
}
