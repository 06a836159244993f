// The rule that an output never empties an input: stream_create() opens
// an output only once it is known to be none of the inputs and to hold
// nothing that must be kept; a file of some bytes is kept as NAME~, and
// with replace_undo the output is taken back when the run fails (at a
// failed exit, or by the handler of an interrupt or terminate signal).
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "streamlayer.h"
#include "sysfile.h"

namespace {


// Which of the n_keep streams in keep is on the file that name opens
// for reading, or n_keep: an input that cannot be opened for writing (a
// read-only file) is still told by its identity.
size_t
input_named(const char *name, Stream *const *keep, size_t n_keep)
{
	size_t i = n_keep;
	int fd = n_keep > 0 ? sys_open(name, open_read_placed) : -1;

	if (fd < 0)
		return n_keep;
	for (i = 0; i < n_keep; i++)
		if (sys_same_file(fd, keep[i]->fd) > 0)
			break;
	sys_close(fd);
	return i;
}

// Reads the first len bytes of the file open on fd, or as many as it
// holds: a short count is no end.  The count, or -1 on failure.
long
read_head(int fd, unsigned char *head, size_t len)
{
	size_t got = 0;

	while (got < len) {
		long n = sys_read(fd, head + got, len - got);
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return static_cast<long>(got);
}

// Whether keep_file keeps the file that s was opened on for writing,
// which is size bytes long: 1 when it does, 0 when not or when it has
// nothing to keep (an empty file, a device or a pipe) or nothing the
// user may read, -1 when that cannot be told.  Its bytes are read
// through another open of the name, made sure to be the same file.
int
head_kept(Stream *s, const char *name, StreamKeep keep_file, int64_t size)
{
	unsigned char head[8];

	if (size <= 0)
		return size < 0 ? -1 : 0;
	int fd = sys_open(name, open_read_placed);
	if (fd < 0)
		return sys_denied(sys_error()) ? 0 : -1;
	int same = sys_same_file(fd, s->fd);
	long n = same > 0 ? read_head(fd, head, sizeof head) : -1;
	// Another file by now, or one emptied since: in use by someone else.
	int err = same == 0 || n == 0 ? sys_busy : sys_error();
	sys_close(fd);
	sys_set_error(err);
	if (n <= 0)
		return -1;
	return keep_file(head, static_cast<size_t>(n));
}

// The taking back of an output that a failed run made (replace_undo):
// the file it made removed, or the file it emptied emptied again, and
// the names it renamed renamed back.  The output stream, while it is
// open; the names are the caller's and, for a file kept, the two made
// here (kept and aside, in one allocation).
struct Undo {
	enum What { nothing, remove_made, restore_kept, empty_again } what;
	const char *name;
	char *kept;		// name~
	char *aside;		// an older name~, moved aside; or empty
	SysFileId id;		// the file made or emptied
	Stream *s;
};

Undo undo;

// Set while undo is complete, for a signal's handler to take it back.
volatile sig_atomic_t undo_ready;

// The kept name of a create whose rename failed, for its message.
const char *failed_backup;

// name~ and room for the name an older one is moved aside to, in one
// allocation; nullptr when out of memory.
char *
backup_names(const char *name)
{
	size_t len = std::strlen(name);
	char *kept = static_cast<char *>(sys_alloc(2 * len + 16));

	if (kept) {
		std::memcpy(kept, name, len);
		std::memcpy(kept + len, "~", 2);
		kept[len + 2] = '\0';
	}
	return kept;
}

char *
aside_of(char *kept)
{
	return kept + std::strlen(kept) + 1;
}

// Moves an older kept file (not a directory, whose own rename below
// fails as the system says) to the first free name kept.N, no file
// written over; aside is that name, or empty when there was none.
int
set_aside(const char *kept, char *aside)
{
	int kind = sys_kind(kept);

	aside[0] = '\0';
	if (kind != kind_other)
		return kind < 0 ? -1 : 0;
	size_t len = std::strlen(kept);
	std::memcpy(aside, kept, len);
	aside[len] = '.';
	for (int n = 1; n < 1000; n++) {
		*std::to_chars(aside + len + 1, aside + len + 13, n).ptr = '\0';
		if (sys_rename(kept, aside, false) == 0)
			return 0;
		if (!sys_taken(sys_error()))
			break;
	}
	aside[0] = '\0';
	return -1;
}

// Takes back what u says, ours telling whether the name still leads
// to the file this run made.  Failures are let be: the run has failed
// already, and says so.
void
take_back(const Undo *u, bool ours)
{
	int err = sys_error();
	SysFileId now;

	switch (u->what) {
	case Undo::remove_made:
		if (ours)
			sys_remove(u->name);
		break;
	case Undo::restore_kept:
		if (!ours || sys_remove(u->name) != 0)
			break;
		if (sys_rename(u->kept, u->name, false) == 0 && u->aside[0])
			sys_rename(u->aside, u->kept, false);
		break;
	case Undo::empty_again: {
		int fd = sys_open(u->name, open_write_placed);
		if (fd < 0)
			break;
		if (sys_file_id(fd, &now) > 0 && now.volume == u->id.volume &&
		    now.index == u->id.index)
			sys_truncate(fd);
		sys_close(fd);
		break;
	}
	case Undo::nothing:
		break;
	}
	sys_set_error(err);
}

void
forget_undo()
{
	undo_ready = 0;
	std::free(undo.kept);
	undo = Undo{};
}

// The same when an interrupt or a terminate signal ends the process:
// the calls made are those a signal's handler may make, and the memory
// is left to the end of the process.
void
undo_on_signal()
{
	if (!undo_ready)
		return;
	undo_ready = 0;
	bool ours = undo.what == Undo::empty_again || sys_name_is(undo.name, &undo.id) > 0;
	take_back(&undo, ours);
}

// A successful close of the output: the older kept file moved aside
// goes, and nothing is to be taken back.  A removal that fails leaves
// it where it is.
void
commit_create()
{
	undo_ready = 0;
	if (undo.what == Undo::restore_kept && undo.aside[0])
		sys_remove(undo.aside);
	forget_undo();
}

// The file s was opened on, of size bytes, is kept as name~ (an older
// name~ first moved aside when it is to be taken back on failure), and
// s is put on a new file at the name, with the kept one's permission
// bits.  0, or -1 with *clash stream_backup when a rename failed, the
// names then as they were.
int
keep_as_backup(Stream *s, const char *name, StreamReplace how, size_t *clash)
{
	char *kept = backup_names(name);

	if (!kept)
		return -1;
	char *aside = aside_of(kept);
	aside[0] = '\0';
	if ((how == replace_undo && set_aside(kept, aside) != 0) ||
	    sys_rename(name, kept, true) != 0) {
		int err = sys_error();
		if (aside[0])
			sys_rename(aside, kept, false);
		*clash = stream_backup;
		failed_backup = kept;
		sys_set_error(err);
		return -1;
	}
	int fd = sys_create(name, s->fd);
	if (fd < 0) {
		int err = sys_error();
		if (sys_rename(kept, name, false) == 0 && aside[0])
			sys_rename(aside, kept, false);
		std::free(kept);
		sys_set_error(err);
		return -1;
	}
	// The kept file was only opened, to be sure which it is.
	sys_close(s->fd);
	s->fd = fd;
	undo = Undo{Undo::restore_kept, name, kept, aside, SysFileId{}, s};
	if (how != replace_undo)
		forget_undo();
	return 0;
}

// Arms the taking back of the output s at name for a failed exit: the
// file made, the file kept, or the empty file written.  0, or -1 with
// the output already taken back.
int
arm_undo(Stream *s, const char *name, bool made)
{
	if (undo.what == Undo::nothing) {
		undo = Undo{made ? Undo::remove_made : Undo::empty_again, name, nullptr, nullptr,
		    SysFileId{}, s};
	}
	int file = sys_file_id(s->fd, &undo.id);
	if (file > 0) {
		undo_ready = 1;
		sys_on_interrupt(undo_on_signal);
		return 0;
	}
	if (file == 0 && undo.what == Undo::empty_again) {
		// A device, the console: nothing of it to take back.
		undo = Undo{};
		return 0;
	}
	int err = sys_error();
	Undo u = undo;
	undo = Undo{};
	stream_discard(s);
	take_back(&u, true);
	std::free(u.kept);
	sys_set_error(err);
	return -1;
}

// stream_create(), its reason of a failure left for sys_error().
Stream *
create(const char *name, const char *mode, Stream *const *keep, size_t n_keep, size_t *clash,
    StreamKeep keep_file, StreamReplace how, size_t n_renamable)
{
	*clash = n_keep;
	if (mode[0] != 'w') {
		sys_set_error(sys_bad_argument);
		return nullptr;
	}
	bool made;
	Stream *s = stream_open_file(name, mode, &made);
	if (!s) {
		int err = sys_error();
		if (err != sys_no_memory)
			*clash = input_named(name, keep, n_keep);
		sys_set_error(err);
		return nullptr;
	}
	// A file of some bytes that is kept as name~ may be an input that
	// may be renamed: it is read on under its new name.  A file that a
	// standard descriptor is open on too is written over as before: its
	// name is one of that descriptor (/dev/stdout), not the user's.
	int64_t size = made || (!keep_file && how == replace_cut) ? 0 : sys_size(s->fd);
	int on_std = how != replace_cut && size > 0 ? sys_on_std(s->fd) : 0;
	if (size < 0 || on_std < 0) {
		stream_discard(s);
		return nullptr;
	}
	bool backup = how != replace_cut && size > 0 && on_std == 0;
	for (size_t i = 0; i < n_keep && !made; i++) {
		int same = sys_same_file(s->fd, keep[i]->fd);
		if (same > 0 && backup && i < n_renamable)
			continue;
		if (same != 0) {
			if (same > 0)
				*clash = i;
			stream_discard(s);
			return nullptr;
		}
	}
	int kept = keep_file && !made ? head_kept(s, name, keep_file, size) : 0;
	if (kept != 0) {
		if (kept > 0)
			*clash = stream_kept;
		stream_discard(s);
		return nullptr;
	}
	int rc = made ? 0 : backup ? keep_as_backup(s, name, how, clash) : sys_truncate(s->fd);
	if (rc != 0) {
		stream_discard(s);
		return nullptr;
	}
	// A file cut as before (a standard descriptor's) is not taken back.
	bool undone = made || backup || size == 0;
	if (how == replace_undo && undone && arm_undo(s, name, made) != 0)
		return nullptr;
	return s;
}

} // namespace

bool
stream_is_output(const Stream *s)
{
	return s == undo.s;
}

Stream *
stream_create(const char *name, const char *mode, Stream *const *keep, size_t n_keep,
    StreamRefusal *why, StreamKeep keep_file, StreamReplace how, size_t n_renamable)
{
	Stream *s = create(name, mode, keep, n_keep, &why->clash, keep_file, how, n_renamable);

	why->err = s ? 0 : sys_error();
	return s;
}

void
stream_output_closed(bool ok)
{
	if (ok)
		commit_create();
	else
		undo.s = nullptr;
}

void
stream_take_back_output()
{
	undo_ready = 0;
	if (undo.what == Undo::nothing)
		return;
	bool ours = undo.what == Undo::empty_again || sys_name_is(undo.name, &undo.id) > 0;
	take_back(&undo, ours);
	forget_undo();
}


int
stream_is_fifo(const char *name)
{
	return sys_is_fifo(name);
}

const char *
stream_backup_name()
{
	return failed_backup;
}
