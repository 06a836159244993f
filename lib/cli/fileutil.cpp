// The file helpers of both programs: messages that name a file, the
// probe and the opens with a reported failure, the closing of an output.
#include "fileutil.h"

// Both parts go to standard error, and the reports below that name a file are built on this one.
// The text supplies its own leading newline, so a caller that leaves it out runs on from earlier
// output.
void
report_file(const char *text, const char *filename)
{
	// The text is passed as an argument to "%s", so a percent sign in it is printed as it stands.
	stream_printf(stream_stderr(), "%s", text);
	stream_printf(stream_stderr(), "\n%s\n", filename);
}

void
fail_file(const char *text, const char *filename)
{
	report_file(text, filename);
	stream_exit(1);
}

void
refuse_extra_names(int argc, char **argv, int taken)
{
	// argv[0] is the program itself. With taken 2, argc 3 passes, while argc 4 exceeds 3 and
	// argv[3] is named.
	if (argc > taken + 1)
		fail_file("\nError -- Too many file names were given; the first extra one is:",
		    argv[taken + 1]);
}

namespace {

// The reason line: the system's own words for err, in parentheses.
void
report_reason(int err)
{
	char why[256];

	stream_error_text(err, why, sizeof why);
	stream_printf(stream_stderr(), "(%s)\n", why);
}

// err is handed in by value, so the printing done before the reason line cannot change which error
// is described.
void
report_sys(const char *text, const char *filename, int err)
{
	report_file(text, filename);
	report_reason(err);
}

void
report_no_memory(const char *where)
{
	stream_printf(stream_stderr(), "\nFatal error: Out of memory at %s()\n", where);
}

// A failed open that ran out of memory says so, for the stream's buffer
// is all it needed.
bool
out_of_memory(int err, const char *where)
{
	if (!stream_out_of_memory(err))
		return false;
	report_no_memory(where);
	return true;
}

void
report_open_failure(const char *filename, const char *mode, int err)
{
	// Only the first letter of mode counts: "rb" reports "open", "wb" reports "create".
	bool opening = mode[0] == 'r';

	stream_printf(stream_stderr(), "%s", "\nError -- Could not ");
	stream_printf(stream_stderr(), "%s", opening ? "open " : "create ");
	report_sys("the following file:", filename, err);
}

} // namespace

void
fail_no_memory(const char *where)
{
	report_no_memory(where);
	stream_exit(1);
}

void
fail_sys(const char *text, const char *filename, int err)
{
	report_sys(text, filename, err);
	stream_exit(1);
}

// Call this while s is still open, for the reason is read from the stream itself.
void
fail_stream(const char *text, const char *filename, Stream *s)
{
	fail_sys(text, filename, stream_sys_error(s));
}

int
start_streams()
{
	const char *null_name;
	int err;

	// null_name and err are looked at only after a failed start.
	if (stream_start(&null_name, &err) == 0)
		return 0;
	report_sys("\nError -- Could not open the following file:", null_name, err);
	return -1;
}

int
fexist(const char *filename)
{
	// A FIFO is opened once, when it is read.
	if (stream_is_fifo(filename))
		return 1;
	int err;
	Stream *test = stream_open(filename, "rb", &err);

	if (test) {
		stream_close(test);
		return 1;
	}
	// The test prints the out-of-memory message itself when it holds, so exactly one message
	// appears either way.
	if (!out_of_memory(err, "fexist"))
		report_sys("\nError -- The following file could not be found:", filename, err);
	return 0;
}

Stream *
safeopen(const char *filename, const char *mode)
{
	int err;
	Stream *fp = stream_open(filename, mode, &err);

	if (fp)
		return fp;
	if (!out_of_memory(err, "safeopen"))
		report_open_failure(filename, mode, err);
	return nullptr;
}

Stream *
safecreate(const char *filename, const char *mode, Stream *const *inputs,
    const char *const *input_names, size_t n, StreamKeep keep_file, StreamReplace how,
    size_t n_renamable)
{
	const char *overwritten = "\nError -- The following file would be overwritten:";
	StreamRefusal why;
	Stream *fp = stream_create(filename, mode, inputs, n, &why, keep_file, how, n_renamable);

	if (fp)
		return fp;
	size_t clash = why.clash;
	int err = why.err;
	// The special values stream_backup and stream_kept are ruled out first, and input_names is
	// indexed only below n. Any other value means that the open itself failed, with the reason in
	// err.
	if (clash == stream_backup)
		report_sys("\nError -- Could not create the following file:", stream_backup_name(),
		    err);
	else if (clash == stream_kept)
		report_file(overwritten, filename);
	else if (clash < n)
		report_file(overwritten, input_names[clash]);
	else if (!out_of_memory(err, "safecreate"))
		report_open_failure(filename, mode, err);
	return nullptr;
}

void
safeclose(Stream *s, const char *filename)
{
	int err;

	// The reason comes back through err, since s can no longer be asked once closed.
	if (stream_close(s, &err) != 0)
		fail_sys("\nError -- Could not write the following file:", filename, err);
}

void
fail_map(MapVerdict verdict, const char *map_name, int err)
{
	// This default text serves map_unreadable, the one verdict for which err is used.
	const char *text = "\nError -- Could not read the following file:";

	switch (verdict) {
	case map_short:
		text = "\nError -- premature end of file in file:";
		break;
	case map_not_a_map:
		text = "\nError -- The following file is not a map of a kind these programs can edit:";
		break;
	case map_bad_layout:
		text = "\nError -- The following file does not have the expected map layout:";
		break;
	case map_too_large:
		text = "\nError -- The following file is too large:";
		break;
	case map_ok:
		break;
	case map_unreadable:
		// No break is needed, as fail_sys() does not return.
		fail_sys(text, map_name, err);
	}
	fail_file(text, map_name);
}
