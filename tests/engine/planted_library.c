/* A library planted in the current directory under the names of the
   program's own libraries: if the loader ever takes it, its constructor says
   so in a file there and ends the process. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void Planted(void) {
  const int fd = open("planted-library-ran", O_WRONLY | O_CREAT, 0644);
  if (fd >= 0) close(fd);
  _exit(86);
}
