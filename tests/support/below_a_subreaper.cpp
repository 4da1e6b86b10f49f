// Runs a command below a process that is the subreaper of all it starts,
// as a desktop session's service manager is: an orphan of the command's
// goes to this one, not to the first process. It exits as the command did.
// Built for the host itself, without the emulator, which refuses to make a
// program a subreaper.
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: below_a_subreaper COMMAND [ARG...]\n");
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    perror("below_a_subreaper");
    return 2;
  }
  pid_t command = fork();
  if (command == 0) {
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  for (;;) {
    int status = 0;
    pid_t done = wait(&status);
    if (done < 0) return 2;
    if (done == command) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}
