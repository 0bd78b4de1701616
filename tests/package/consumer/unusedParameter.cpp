// Builds only if the package imposes no warning flags on its users: -Wextra -Werror rejects it.
int ignoresItsArgument(int unused) { return 0; }
