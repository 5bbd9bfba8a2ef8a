"""A script as an integrator writes it: checked with mypy --strict."""
from datetime import datetime, timedelta

import kivdll


def newest_frames(host: str, port: int) -> list[kivdll.Frame]:
    frames: list[kivdll.Frame] = []
    with kivdll.Client() as client:
        client.set_timeouts(connect=2, piece=1, request=5)
        try:
            server = client.connect(host, port, timeout=2.0)
        except kivdll.KivTimeout as error:
            print(f"{host}:{port} did not answer in time ({error.code})")
            return frames
        except kivdll.KivConnectionError as error:
            print(f"{host}:{port} is unreachable: {error} ({error.code})")
            return frames
        server.set_timeouts(piece=0.5)
        name: str = server.run_config()
        print(name, server.state().text, len(client.servers))
        end = datetime.now()
        for frame in client.archive(0, end - timedelta(minutes=5), end):
            frames.append(frame)
    return frames


if __name__ == "__main__":
    print(len(newest_frames("127.0.0.1", kivdll.DEFAULT_PORT)))
