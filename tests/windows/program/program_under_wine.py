#!/usr/bin/env python3
"""The whole Windows program under Wine, used as a user would use it.

Runs mirelo.exe in the Wine prefix of the Windows stage, on the stage's X display, with the
test rig's PulseAudio as Wine's sound server and a loopback HTTP server as the speech service:

- start-up: the instance mutex is held, the tray icon is shown, and the settings file in
  %USERPROFILE%\\.velquin has CR LF line ends and the API key only as a DPAPI companion;
- a dictation: the right Alt key held through the X server, speech played into the rig's
  microphone, the service's answer cleaned and pasted into the EDIT control of another Windows
  program, which prints its text on exit;
- the same dictation with no API key, recognised on the machine by the tiny whisper model in
  %LOCALAPPDATA%\\Mirelo\\models (copied there from MIRELO_TEST_MODELS_DIR).

The paths come from the environment (set by the test's CMake): MIRELO_PROGRAM, MIRELO_PASTE_TARGET,
MIRELO_PROBE, MIRELO_WINE_RUN. The screenshot scenes of scripts/screenshots use the same helpers.
"""

import array
import http.server
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

MUTEX_NAME = "Global\\Mirelo_SingleInstance_Mutex"
TRAY_WINDOW = "__winex11_standalone_tray"
RUNNING_LINE = "Mirelo は稼働中です。ホットキーで音声入力を開始してください。"
API_KEY = "gsk_wine_rig_key"
HEARD = "えーと、今日は晴れ。。"
PASTED = "今日は晴れ。"


def wine_run():
    return os.environ["MIRELO_WINE_RUN"]


def wine_output(*args, timeout=60):
    """Runs a Windows program to its end and returns its standard output."""
    done = subprocess.run([wine_run(), *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, check=False)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", "").strip()


def windows_folder(variable):
    """The Linux folder that a Windows folder variable (USERPROFILE, LOCALAPPDATA) names in the
    stage's Wine prefix, whatever the Wine user's profile is called."""
    _, folder = wine_output("cmd", "/c", f"echo %{variable}%")
    _, unix = wine_output("winepath", "-u", folder)
    return pathlib.Path(unix)


def windows_profile():
    return windows_folder("USERPROFILE")


def japanese_characters(text):
    return sum(1 for c in text if "\u3040" <= c <= "\u30ff" or "\u4e00" <= c <= "\u9fff")


def wait_for(predicate, limit, step=0.2):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def read_text(path):
    try:
        return pathlib.Path(path).read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return ""


class WindowsProcess:
    """A Windows program started under Wine, its output in a file."""

    def __init__(self, args, output):
        self.output = pathlib.Path(output)
        self._file = open(self.output, "wb")
        self.process = subprocess.Popen([wine_run(), *args], stdin=subprocess.DEVNULL,
                                        stdout=self._file, stderr=subprocess.STDOUT)

    def text(self):
        return read_text(self.output)

    def running(self):
        return self.process.poll() is None

    def wait(self, limit):
        try:
            self.process.wait(timeout=limit)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.running():
            self.process.terminate()
            if not self.wait(10):
                self.process.kill()
                self.process.wait()
        self._file.close()


class SpeechService:
    """The speech service on loopback: records every request, answers POSTs with HEARD."""

    def __init__(self):
        self.requests = []
        self.failures_left = 0  # transcriptions refused first
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                service.requests.append(("GET", self.path, dict(self.headers), b""))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                service.requests.append(("POST", self.path, dict(self.headers), body))
                if service.failures_left > 0:
                    # A refused key is not retried: the take fails at once and is kept.
                    service.failures_left -= 1
                    refusal = b'{"error": {"message": "Invalid API Key"}}'
                    self.send_response(401)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(refusal)))
                    self.end_headers()
                    self.wfile.write(refusal)
                    return
                answer = HEARD.encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def transcriptions(self):
        return [r for r in self.requests if r[0] == "POST"]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class ProgramUnderWine:
    """mirelo.exe with a fresh settings folder in the Wine user's profile."""

    def __init__(self, work, port, api_key=API_KEY, settings=None):
        self.work = pathlib.Path(work)
        self.settings_dir = windows_profile() / ".velquin"
        shutil.rmtree(self.settings_dir, ignore_errors=True)
        self.settings_dir.mkdir(parents=True)
        # What a user has after typing a Groq key by hand (or none); the base URL points at the
        # rig, so any upload is seen there.
        (self.settings_dir / "settings.json").write_text(json.dumps({
            "groq_api_key": api_key,
            "groq_base_url": f"http://127.0.0.1:{port}/openai/v1",
            "log_level": "DEBUG",
            **(settings or {}),
        }), encoding="utf-8")
        self.process = None

    def start(self, args=()):
        self.process = WindowsProcess([os.environ["MIRELO_PROGRAM"], *args],
                                      self.work / "program.out")
        started = wait_for(lambda: RUNNING_LINE in self.log(), 90)
        if not started:
            raise AssertionError("the program did not start:\n" + self.process.text() +
                                 "\n" + self.log())

    def log(self):
        return read_text(self.settings_dir / "velquin.log")

    def settings_bytes(self):
        return (self.settings_dir / "settings.json").read_bytes()

    def stop(self):
        if self.process is not None:
            self.process.stop()


def probe(*args):
    return wine_output(os.environ["MIRELO_PROBE"], *args)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


class ProgramUnderWineTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs the Windows stage's X display")
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="mirelo-wine-program-"))
        self.service = SpeechService()
        self.program = ProgramUnderWine(self.work, self.service.port)
        self.target = None

    def tearDown(self):
        subprocess.run(["xdotool", "keyup", "Alt_R"], check=False)
        self.program.stop()
        if self.target is not None:
            self.target.stop()
        self.service.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def test_start_up_takes_the_mutex_shows_the_tray_icon_and_protects_the_key(self):
        self.assertEqual(probe("mutex", MUTEX_NAME), (0, "free"))
        self.assertEqual(probe("window", TRAY_WINDOW), (0, "absent"))
        self.program.start()

        self.assertEqual(probe("mutex", MUTEX_NAME), (0, "held"))
        # With no tray on the X display, Wine shows its own tray window once an icon is in it.
        self.assertTrue(wait_for(lambda: probe("window", TRAY_WINDOW) == (0, "shown"), 20),
                        "no tray icon is shown")

        # The program found the resources beside it, in a folder with a Japanese name.
        log = self.program.log()
        self.assertRegex(log, r"Tray icon: .*[\\/]ダウンロード[\\/].*resources[\\/]icon\.png", log)
        self.assertRegex(log, r"Stylesheet: .*[\\/]ダウンロード[\\/].*resources[\\/]style\.qss", log)

        # Windows' own words: the session is a Windows one, the icon sits in the notification area.
        self.assertIn("Desktop session: windows", log)
        self.assertNotIn("x11", log)
        self.assertTrue(wait_for(lambda: "Balloon: Mirelo: Mirelo を起動しました 通知領域の"
                                 "マイクアイコンから設定や終了ができます。" in self.program.log(), 20),
                        self.program.log())
        self.assertNotIn("メニューバー", self.program.log())

        saved = self.program.settings_bytes()
        self.assertIn(b"\r\n", saved)
        self.assertNotIn(b"\n", saved.replace(b"\r\n", b""), "a line ends without CR")
        settings = json.loads(saved.decode("utf-8"))
        self.assertEqual(settings["groq_api_key"], "")
        self.assertNotIn(API_KEY.encode(), saved)
        self.assertEqual(probe("unprotect", settings["groq_api_key_enc"]), (0, API_KEY))
        self.assertNotIn(API_KEY, self.program.log())

        # The holder's end frees the name for the next start.
        self.program.stop()
        self.assertTrue(wait_for(lambda: probe("mutex", MUTEX_NAME) == (0, "free"), 20))

    def _needs_the_audio_rig(self):
        for name in ("PULSE_SERVER", "MIRELO_RIG_SINK"):
            if not os.environ.get(name):
                self.skipTest(f"needs the test rig's PulseAudio ({name})")

    def _dictate(self, kana):
        """Starts the paste target and the program, then holds the hotkey while `kana`, spoken
        by espeak-ng, plays into the rig's microphone."""
        speech = self.work / "speech.wav"
        subprocess.run(["espeak-ng", "-v", "ja", "-w", str(speech), kana],
                       check=True, capture_output=True)
        self.stop_file = self.work / "target.stop"
        self.target = WindowsProcess([os.environ["MIRELO_PASTE_TARGET"], str(self.stop_file)],
                                     self.work / "target.out")
        self.assertTrue(wait_for(lambda: "READY " in self.target.text(), 60), self.target.text())
        self.program.start()
        # No window manager: the X focus goes to the target's window by hand (so Wine gets the
        # keys), and the target makes itself the foreground window (where the paste goes).
        xdotool("search", "--sync", "--name", "MireloPasteTarget", "windowfocus")
        pathlib.Path(str(self.stop_file) + ".focus").touch()
        self.assertTrue(wait_for(lambda: "FOCUSED " in self.target.text(), 20), self.target.text())
        self.assertIn("FOCUSED yes", self.target.text())
        time.sleep(0.5)

        xdotool("keydown", "Alt_R")
        time.sleep(0.6)  # the stream opens
        subprocess.run(["paplay", "--device=" + os.environ["MIRELO_RIG_SINK"], str(speech)],
                       check=True, timeout=30)
        time.sleep(0.3)
        xdotool("keyup", "Alt_R")

    def _target_text(self):
        return self.target.text().replace("\r", "")

    def _final_target_text(self):
        """Ends the paste target and returns its output with the field's final text."""
        self.stop_file.touch()
        self.assertTrue(self.target.wait(20), "the target did not end")
        return self._target_text()

    def test_a_dictation_is_pasted_into_another_windows_program(self):
        self._needs_the_audio_rig()
        self._dictate("こんにちは、今日は晴れです")

        # The program puts the cleaned text on the clipboard and sends the chord.
        self.assertTrue(wait_for(lambda: "クリップボードにセット: '" + PASTED + "'" in self.program.log()
                                 and "貼り付け完了" in self.program.log(), 30), self.program.log())
        # The status window shows without taking the activation, so the chord reaches the
        # target, which stays the foreground window.
        pasted = wait_for(lambda: "TEXT " + PASTED + "\n" in self._target_text(), 15)
        final = self._final_target_text()
        self.assertTrue(pasted, "the text did not arrive in the target; its output:\n" + final)
        self.assertIn("FINAL " + PASTED + "\n", final)

        calls = self.service.transcriptions()
        self.assertEqual(len(calls), 1)
        _, path, headers, body = calls[0]
        self.assertEqual(path, "/openai/v1/audio/transcriptions")
        self.assertEqual(headers.get("Authorization"), "Bearer " + API_KEY)
        self.assertIn(b"RIFF", body)
        self.assertIn(b'name="language"\r\n\r\nja', body)
        wav = body[body.index(b"RIFF"):]
        self.assertGreater(len(wav), 44 + 16000, "less than half a second of audio")
        self.assertEqual(int.from_bytes(wav[24:28], "little"), 16000)
        self.assertEqual(int.from_bytes(wav[22:24], "little"), 1, "mono")
        # The speech played into the rig's microphone, not silence, came through Wine's audio.
        samples = array.array("h", wav[44:44 + (len(wav) - 44) // 2 * 2])
        rms = math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))
        self.assertGreater(rms, 300, "the recording is nearly silent")
        self.assertTrue(self.program.process.running())

    def _x_windows(self, name):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               capture_output=True, text=True, check=False)
        return found.stdout.split()

    def _choose_from_tray_menu(self, entry):
        """Right-clicks the program's icon in Wine's tray window (the menu takes the foreground)
        and clicks the menu's `entry`-th item from the top (0: the disabled status line). The
        stylesheet makes each item 35 pixels high and each separator 9, inside 5 of frame."""
        tray = self._x_windows("Wine System Tray")[0]
        # The status window has the program's name too; the menu is the window that appears.
        before = set(self._x_windows("^mirelo$"))
        xdotool("mousemove", "--window", tray, "8", "8", "click", "3")
        new_windows = lambda: [w for w in self._x_windows("^mirelo$") if w not in before]
        self.assertTrue(wait_for(new_windows, 10), "no menu opened")
        menu = new_windows()[0]
        time.sleep(0.5)
        separators = 1 if entry >= 1 else 0
        y = 5 + 35 * entry + 9 * separators + 17
        xdotool("mousemove", "--window", menu, "40", str(y), "click", "1")

    def test_a_resend_from_the_tray_menu_pastes_into_the_window_in_front_before_it(self):
        self._needs_the_audio_rig()
        self.service.failures_left = 1
        self._dictate("こんにちは、今日は晴れです")
        log = self.program.log
        self.assertTrue(wait_for(lambda: "処理パイプラインエラー" in log(), 30), log())
        self.assertNotIn("TEXT ", self._target_text())

        # The menu's entries: Mirelo 実行中, 設定を開く..., 履歴を開く..., 最後の録音を再送信.
        self._choose_from_tray_menu(3)
        self.assertTrue(wait_for(lambda: "録音を再送信します" in log(), 20), log())
        self.assertTrue(wait_for(lambda: "貼り付け完了" in log(), 30), log())
        pasted = wait_for(lambda: "TEXT " + PASTED + "\n" in self._target_text(), 15)
        final = self._final_target_text()
        self.assertTrue(pasted, "the resent text did not arrive in the target; its output:\n" +
                        final + "\nthe program's log:\n" + log())
        self.assertIn("FINAL " + PASTED + "\n", final)
        self.assertEqual(len(self.service.transcriptions()), 2)
        self.assertTrue(self.program.process.running())

    def test_a_resend_from_the_history_window_pastes_into_the_window_in_front_before_it(self):
        self._needs_the_audio_rig()
        self.service.failures_left = 1
        self._dictate("こんにちは、今日は晴れです")
        log = self.program.log
        self.assertTrue(wait_for(lambda: "処理パイプラインエラー" in log(), 30), log())

        # 履歴を開く... opens the window, which takes the foreground from the target.
        before = set(self._x_windows("^Mirelo 履歴$"))
        self._choose_from_tray_menu(2)
        self.assertTrue(wait_for(lambda: set(self._x_windows("^Mirelo 履歴$")) - before, 10),
                        "no history window")
        window = (set(self._x_windows("^Mirelo 履歴$")) - before).pop()
        time.sleep(1.0)
        # The newest card is the failed take, with its error line: its 再送信 button sits 497
        # pixels from the window's left and 208 from its top (640 by 540, as the screenshots show).
        xdotool("mousemove", "--window", window, "497", "208", "click", "1")
        self.assertTrue(wait_for(lambda: "録音を再送信します" in log(), 20), log())
        self.assertTrue(wait_for(lambda: "貼り付け完了" in log(), 30), log())
        pasted = wait_for(lambda: "TEXT " + PASTED + "\n" in self._target_text(), 15)
        final = self._final_target_text()
        self.assertTrue(pasted, "the resent text did not arrive in the target; its output:\n" +
                        final + "\nthe program's log:\n" + log())
        self.assertIn("FINAL " + PASTED + "\n", final)
        self.assertTrue(self.program.process.running())

    def test_without_a_key_the_tiny_model_on_the_machine_hears_the_dictation(self):
        self._needs_the_audio_rig()
        tiny = pathlib.Path(os.environ.get("MIRELO_TEST_MODELS_DIR", "")) / "ggml-tiny.bin"
        if not os.environ.get("MIRELO_TEST_MODELS_DIR") or not tiny.is_file():
            self.skipTest("\n\n*** NO MODEL: set MIRELO_TEST_MODELS_DIR to a folder holding "
                          "ggml-tiny.bin (scripts/test downloads it) ***\n")
        # Where the program's own download puts it, in the Wine user's local application data.
        models = windows_folder("LOCALAPPDATA") / "Mirelo" / "models"
        self.addCleanup(shutil.rmtree, models, ignore_errors=True)
        models.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(tiny, models / "ggml-tiny.bin")
        # As the settings window leaves it after the user downloaded tiny and saved.
        self.program = ProgramUnderWine(self.work, self.service.port, api_key="",
                                        settings={"local_model": "tiny"})

        # "It will rain tomorrow"; tiny's Japanese is rough, so no exact transcript is expected.
        self._dictate("あした は あめ が ふる でしょう。")

        log = self.program.log
        self.assertIn("STTエンジン: ローカル (whisper tiny)", log())
        # The model loads at the first press, then recognises the take under Wine.
        self.assertTrue(wait_for(lambda: "貼り付け完了" in log(), 180), log())
        pasted = wait_for(lambda: re.search(r"^TEXT \S", self._target_text(), re.M), 15)
        final = self._final_target_text()
        self.assertTrue(pasted, "no text arrived in the target; its output:\n" + final +
                        "\nthe program's log:\n" + log())
        text = re.search(r"^FINAL (.*)$", final, re.M).group(1)
        self.assertGreaterEqual(japanese_characters(text), 2, final)
        self.assertIn("クリップボードにセット: '" + text[:5], log())
        self.assertEqual(self.service.requests, [], "the local engine sent something out")
        self.assertTrue(self.program.process.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
