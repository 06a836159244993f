// The benchmark's floor: the bytes of one file into a new one (or over an
// existing one) by plain reads and writes of one buffer at a time, as the
// programs' streams move theirs, and nothing else.
//
//	floor SRC DEST [KIB]	(KIB, the buffer's size, default 256)
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int
main(int argc, char **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: floor SRC DEST [KIB]\n");
		return 2;
	}
	size_t len = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 256) * 1024;
	std::vector<char> buf(len);
	int in = open(argv[1], O_RDONLY), out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (in < 0 || out < 0) {
		std::perror("floor");
		return 1;
	}
	ssize_t n;
	while ((n = read(in, buf.data(), len)) > 0)
		for (ssize_t w = 0; w < n;) {
			ssize_t m = write(out, buf.data() + w, static_cast<size_t>(n - w));
			if (m <= 0) {
				std::perror("floor");
				return 1;
			}
			w += m;
		}
	if (n < 0 || close(out) != 0) {
		std::perror("floor");
		return 1;
	}
	return 0;
}
