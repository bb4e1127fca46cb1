"""A game session against cn-refserver, played by Locust users.

Each user logs in with its account from --accounts, connects, waits for the
game key, says hello on the chat (the server echoes it), then moves once a
second and chats now and then, each exchange timed from the send to the
echo. Run it (after cmake --install, or with PYTHONPATH=build/release/python):

    cn-refserver --proto game.bin --account-port 7001 --port 7000 \
        --account-range 100000-100999 --password-file range-password.txt
    locust -f examples/locustfile.py --headless -u 100 -r 20 -t 60s \
        --host 127.0.0.1:7000 --account-host 127.0.0.1:7001 \
        --schema examples/game.xml --accounts accounts.txt \
        --csv run --html run.html

See docs/bots.md.
"""

import math
import random

import gevent

from locust import constant_pacing, task
from locust.exception import StopUser

from clientnetwork import LoginError
from clientnetwork.locust import GameUser


class Player(GameUser):
    # One exchange a second per user.
    wait_time = constant_pacing(1.0)

    def on_start(self):
        if self.account_number is not None:
            try:
                self.client.login(self.account_number, self.password)
            except (LoginError, TimeoutError):
                raise StopUser()  # reported to Locust as a failed login
        try:
            self.client.connect()
        except (ConnectionError, TimeoutError):
            raise StopUser()  # reported as a failed connect or game key
        self.me = self.account_number or 0
        self.step = 0
        self.client.request("chat", self.chat("hello, harbour town!"), expect="chat")
        # Locust starts the users of each second of the ramp-up together;
        # players are not in step, so each takes a phase of its own.
        gevent.sleep(random.random())

    def chat(self, text):
        return {"byChannel": 1, "dwFrom": self.me, "szText": text}

    @task(5)
    def move(self):
        # Walks a circle, one step a second.
        a, b = self.step * 0.1, (self.step + 1) * 0.1
        self.step += 1
        where = lambda t: {"fX": 10.0 * math.cos(t), "fY": 10.0 * math.sin(t), "fZ": 0.0}
        self.client.request(
            "move",
            {"dwActor": self.me, "stFrom": where(a), "stTo": where(b), "nSpeed": 3, "llStartTime": self.step},
            expect="move",
        )

    @task(1)
    def say(self):
        self.client.request("chat", self.chat(f"step {self.step}"), expect="chat")
