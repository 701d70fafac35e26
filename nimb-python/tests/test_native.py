"""The `nimb._native` extension as Python sees it: interface, conversions, error mapping, threads."""
import errno
import inspect
import os
import tempfile
import threading
import time
import unittest
import weakref

import nimb._native as native
from nimb._native import GrepCancellation, GrepScanResult, PendingText, scan_literal_fd

SCAN_SIGNATURE = (
    "(fd, pattern, display_path, *, context_lines, remaining_matches, prior_lines, prior_bytes, "
    "prefix_separator, max_output_lines, max_output_bytes, max_line_chars, cancellation)"
)


def temp_fd(test, data):
    """A descriptor open for reading on a temporary file holding `data`, closed after the test."""
    handle = tempfile.TemporaryFile()
    handle.write(data)
    handle.flush()
    handle.seek(0)
    test.addCleanup(handle.close)
    return handle.fileno()


def scan(fd, pattern="hit", display_path="f.txt", **overrides):
    arguments = dict(
        context_lines=0, remaining_matches=100, prior_lines=0, prior_bytes=0, prefix_separator=False,
        max_output_lines=100, max_output_bytes=100000, max_line_chars=1000, cancellation=GrepCancellation(),
    )
    arguments.update(overrides)
    return scan_literal_fd(fd, pattern, display_path, **arguments)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


class ModuleInterface(unittest.TestCase):
    def test_namespace(self):
        self.assertEqual(native.__all__, ["PendingText", "GrepCancellation", "GrepScanResult", "scan_literal_fd"])
        public = {name for name in dir(native) if not name.startswith("__")}
        self.assertEqual(public, set(native.__all__))
        self.assertEqual(native.__doc__, "")

    def test_types(self):
        for cls in (PendingText, GrepCancellation, GrepScanResult):
            with self.subTest(cls=cls.__name__):
                self.assertEqual(cls.__module__, "nimb._native")
                self.assertEqual(cls.__qualname__, cls.__name__)
                with self.assertRaises(TypeError):
                    type("Derived", (cls,), {})

    def test_instances_have_no_dict_weakref_or_writable_attributes(self):
        result = scan(temp_fd(self, b"hit\n"))
        instances = [(PendingText(10, 10), "text"), (GrepCancellation(), "cancelled"), (result, "status")]
        for instance, attribute in instances:
            with self.subTest(type=type(instance).__name__):
                with self.assertRaises(AttributeError):
                    instance.extra = 1
                with self.assertRaises(AttributeError):
                    setattr(instance, attribute, None)
                with self.assertRaises(TypeError):
                    weakref.ref(instance)

    def test_scan_result_cannot_be_instantiated(self):
        with self.assertRaises(TypeError):
            GrepScanResult()

    def test_signatures_and_docstrings(self):
        cases = [
            (scan_literal_fd, SCAN_SIGNATURE,
             "Scans one already-opened file descriptor for a case-sensitive literal."),
            (GrepCancellation, "()", "Thread-safe cancellation token for a native grep scan."),
            (GrepCancellation.cancel, "($self)", "Requests cancellation of an in-flight scan."),
            (GrepScanResult, None, "One bounded native grep result."),
            (PendingText, "(max_bytes, max_lines)", "Incrementally decoded process output with bounded tail retention."),
            (PendingText.append, "($self, value)", None),
            (PendingText.append_bytes, "($self, value, *, final=...)", None),
            (PendingText.drain, "($self)", None),
        ]
        for obj, signature, doc in cases:
            with self.subTest(obj=obj.__qualname__):
                self.assertEqual(obj.__text_signature__, signature)
                self.assertEqual(obj.__doc__, doc)
        self.assertEqual(str(inspect.signature(scan_literal_fd)), SCAN_SIGNATURE)
        self.assertEqual(str(inspect.signature(PendingText)), "(max_bytes, max_lines)")
        self.assertEqual(str(inspect.signature(PendingText.append_bytes)), "(self, /, value, *, final=Ellipsis)")
        self.assertEqual(GrepCancellation.cancelled.__doc__, "Returns whether cancellation has been requested.")
        for cls, names in ((GrepScanResult, ["lines", "byte_count", "match_count", "had_extra_match", "exhausted",
                                             "status"]),
                           (PendingText, ["max_bytes", "max_lines", "dropped_bytes", "retained_source_bytes",
                                          "has_text", "text"])):
            for name in names:
                self.assertIsNone(getattr(cls, name).__doc__, name)


class ScanLiteralFd(unittest.TestCase):
    def test_result(self):
        fd = temp_fd(self, b"one\nhit two\nthree\nfour hit\n")
        result = scan(fd, context_lines=1)
        self.assertEqual(result.lines, ["f.txt-1-one", "f.txt:2:hit two", "f.txt-3-three", "f.txt:4:four hit"])
        # Line bytes plus a line feed before every line but the first of the whole output.
        self.assertEqual((result.byte_count, result.match_count), (11 + 15 + 13 + 16 + 3, 2))
        self.assertEqual((result.had_extra_match, result.exhausted, result.status), (False, False, "complete"))
        self.assertIsInstance(result.byte_count, int)
        first, second = result.lines, result.lines
        self.assertEqual(first, second)
        self.assertIsNot(first, second)
        self.assertEqual(scan(temp_fd(self, b"hit\0")).status, "binary")

    def test_arguments_are_matched_before_conversion(self):
        fd = temp_fd(self, b"hit\n")
        full = dict(context_lines=0, remaining_matches=1, prior_lines=0, prior_bytes=0, prefix_separator=False,
                    max_output_lines=1, max_output_bytes=100, max_line_chars=10, cancellation=GrepCancellation())
        without_one = dict(full)
        del without_one["max_line_chars"]
        calls = [
            lambda: scan_literal_fd(-1, "hit", "f", **without_one),
            lambda: scan_literal_fd(fd, "hit", "f", 0, **without_one),
            lambda: scan_literal_fd(fd, "hit", "f", unknown=1, **full),
            lambda: scan_literal_fd(fd, "hit", "f", fd=fd, **full),
        ]
        for call in calls:
            with self.assertRaises(TypeError):
                call()
        self.assertEqual(scan_literal_fd(fd=fd, pattern="hit", display_path="f", **full).match_count, 1)

    def test_conversion_errors(self):
        fd = temp_fd(self, b"hit\n")
        cases = [
            (dict(prefix_separator=1), TypeError, "prefix_separator"),
            (dict(context_lines=1.0), TypeError, "context_lines"),
            (dict(cancellation=object()), TypeError, "cancellation"),
            (dict(display_path=b"f"), TypeError, "display_path"),
            (dict(context_lines=-1), OverflowError, None),
            (dict(max_output_bytes=2 ** 64), OverflowError, None),
            (dict(fd=2 ** 63), OverflowError, None),
            (dict(pattern="\ud800"), UnicodeEncodeError, None),
            # Conversion runs in parameter order, so the first bad argument is the one reported.
            (dict(fd=1.5, prefix_separator=1), TypeError, "fd"),
        ]
        for overrides, error, name in cases:
            with self.subTest(overrides=overrides):
                arguments = dict(fd=fd, pattern="hit")
                arguments.update(overrides)
                with self.assertRaises(error) as caught:
                    scan(arguments.pop("fd"), arguments.pop("pattern"), **arguments)
                if name is not None:
                    self.assertTrue(str(caught.exception).startswith(f"argument '{name}': "), caught.exception)
                    self.assertIsInstance(caught.exception.__cause__, TypeError)
                    self.assertEqual(str(caught.exception), f"argument '{name}': {caught.exception.__cause__}")
                else:
                    self.assertNotIn("argument", str(caught.exception))

    def test_numpy_boolean_scalars_are_flags(self):
        numpy_bool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: True})
        fd = temp_fd(self, b"hit\n")
        self.assertEqual(scan(fd, prefix_separator=numpy_bool()).byte_count, len("f.txt:1:hit") + 1)

    def test_native_errors(self):
        fd = temp_fd(self, b"hit\nlong line\n")
        closed = os.open("/dev/null", os.O_RDONLY)
        os.close(closed)
        cases = [
            (dict(fd=-1), ValueError, "file descriptor must be non-negative"),
            (dict(pattern=""), ValueError, "literal grep pattern must not be empty"),
            (dict(max_line_chars=0), ValueError, "max_line_chars must be greater than zero"),
            (dict(max_line_chars=3), ValueError, "grep encountered a line longer than 3 characters"),
            # The descriptor is reopened before the pattern is checked.
            (dict(fd=closed, pattern=""), FileNotFoundError, None),
        ]
        for overrides, error, text in cases:
            with self.subTest(overrides=overrides):
                arguments = dict(fd=fd, pattern="hit")
                arguments.update(overrides)
                with self.assertRaises(error) as caught:
                    scan(arguments.pop("fd"), arguments.pop("pattern"), **arguments)
                if text is not None:
                    self.assertEqual(str(caught.exception), text)
        with self.assertRaises(OSError) as caught:
            scan(closed)
        self.assertEqual(caught.exception.errno, errno.ENOENT)
        self.assertEqual(caught.exception.strerror, os.strerror(errno.ENOENT) + " (os error 2)")

    def test_slow_pipe_completes_with_the_lock_released(self):
        # The writer needs the interpreter lock between its writes, so the scan only finishes if it
        # gave the lock up while it waits in read.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)

        def writer():
            for i in range(5):
                os.write(write_end, f"hit {i}\n".encode())
                time.sleep(0.02)
            os.close(write_end)

        thread = threading.Thread(target=writer)
        thread.start()
        result = scan(read_end)
        thread.join()
        self.assertEqual(result.match_count, 5)
        self.assertEqual(result.status, "complete")

    def test_cancellation_from_another_thread(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        token = GrepCancellation()
        results = []
        scanner = threading.Thread(target=lambda: results.append(scan(read_end, cancellation=token)))
        scanner.start()
        os.write(write_end, b"hit\n")
        time.sleep(0.05)
        token.cancel()
        os.write(write_end, b"hit\n")
        os.close(write_end)
        scanner.join()
        (result,) = results
        self.assertEqual(result.status, "cancelled")
        self.assertEqual((result.lines, result.match_count, result.byte_count), ([], 0, 0))
        self.assertTrue(token.cancelled)

    def test_cancelled_before_the_call(self):
        token = GrepCancellation()
        token.cancel()
        token.cancel()
        result = scan(temp_fd(self, b"hit\n"), cancellation=token)
        self.assertEqual((result.status, result.lines), ("cancelled", []))

    def test_no_descriptor_is_left_open(self):
        good = temp_fd(self, b"hit\n" * 10)
        binary = temp_fd(self, b"hit\0")
        cancelled = GrepCancellation()
        cancelled.cancel()
        before = open_descriptors()
        scan(good)
        scan(binary)
        scan(good, cancellation=cancelled)
        for overrides in (dict(pattern=""), dict(max_line_chars=1)):
            with self.assertRaises(ValueError):
                scan(good, **overrides)
        self.assertEqual(open_descriptors(), before)

    def test_pipes_without_writers_end_at_once(self):
        # Reopening a FIFO or pipe with no writer must not wait for one; a hang here ends in the test
        # timeout, since the token below is never cancelled.
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        fifo_path = os.path.join(directory.name, "fifo")
        os.mkfifo(fifo_path)
        fifo = os.open(fifo_path, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fifo)
        drained, drained_writer = os.pipe()
        self.addCleanup(os.close, drained)
        os.close(drained_writer)
        unread, unread_writer = os.pipe()
        self.addCleanup(os.close, unread)
        os.write(unread_writer, b"hit\n")
        os.close(unread_writer)
        cases = [(fifo, []), (drained, []), (unread, ["f.txt:1:hit"])]
        before = open_descriptors()
        for fd, lines in cases:
            with self.subTest(fd=fd):
                result = scan(fd, cancellation=GrepCancellation())
                self.assertEqual((result.status, result.lines), ("complete", lines))
        self.assertEqual(open_descriptors(), before)


class PendingTextBinding(unittest.TestCase):
    def test_limits(self):
        huge = 2 ** 70
        cases = [(-5, 0), (huge, 2 ** 64 - 1), (-0.5, 0), (0, 0), (3, 3)]
        for given, effective in cases:
            with self.subTest(given=given):
                pending = PendingText(given, 100)
                self.assertIs(pending.max_bytes, given)
                pending.append("abcd")
                self.assertEqual(len(pending.text), min(effective, 4))
                self.assertEqual(pending.dropped_bytes, 4 - min(effective, 4))
        for given in (1.5, "x", None):
            with self.subTest(given=given):
                with self.assertRaises(TypeError) as caught:
                    PendingText(given, 10)
                self.assertNotIn("argument", str(caught.exception))
        self.assertEqual(PendingText(max_lines=1, max_bytes=10).max_lines, 1)
        with self.assertRaises(TypeError):
            PendingText(10)

    def test_append_argument_errors(self):
        pending = PendingText(100, 10)
        cases = [
            (lambda: pending.append(b"x"), "value"),
            (lambda: pending.append_bytes("x"), "value"),
            (lambda: pending.append_bytes(bytearray(b"x")), "value"),
            (lambda: pending.append_bytes(memoryview(b"x")), "value"),
            (lambda: pending.append_bytes(b"x", final=None), "final"),
            (lambda: pending.append_bytes(b"x", final=1), "final"),
        ]
        for call, name in cases:
            with self.subTest(name=name):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(f"argument '{name}': "))
        with self.assertRaises(TypeError):
            pending.append_bytes(b"x", True)
        with self.assertRaises(UnicodeEncodeError):
            pending.append("\ud800")
        self.assertFalse(pending.has_text)

    def test_appends_and_drain(self):
        pending = PendingText(100, 10)
        pending.append_bytes(b"caf\xc3")
        self.assertEqual(pending.text, "caf")
        pending.append("!")
        pending.append_bytes(b"\xa9\n\xff", final=True)
        self.assertEqual(pending.text, "caf!\u00e9\n\ufffd")
        self.assertTrue(pending.has_text)
        drained = pending.drain()
        self.assertEqual(drained, ("caf!\u00e9\n\ufffd", 0, 8, (1, 1, 1, 1, 2, 1, 1)))
        self.assertEqual(sum(drained[3]), drained[2])
        self.assertEqual((pending.dropped_bytes, pending.retained_source_bytes, pending.has_text), (0, 0, False))

    def test_retention_counts_dropped_source_bytes(self):
        pending = PendingText(4, 10)
        pending.append_bytes(b"\xc3\xa9" * 3)
        self.assertEqual((pending.text, pending.dropped_bytes, pending.retained_source_bytes), ("\u00e9\u00e9", 2, 4))
        text, dropped, retained, lengths = pending.drain()
        self.assertEqual((text, dropped, retained, lengths), ("\u00e9\u00e9", 2, 4, (2, 2)))


class Interpreters(unittest.TestCase):
    def test_second_interpreter_is_refused(self):
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            self.skipTest("no subinterpreter support in this Python")
        interpreter = interpreters.create()
        try:
            with self.assertRaises(Exception) as caught:
                interpreters.run_string(interpreter, "import nimb._native")
            self.assertIn("ImportError", str(caught.exception))
        finally:
            interpreters.destroy(interpreter)


if __name__ == "__main__":
    unittest.main()
