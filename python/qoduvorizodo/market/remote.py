"""What a cluster's worker runs, sent by value (cloudpickle) rather than by
name: a worker that cannot import the package then fails the task with the
ImportError, where unpickling a function by name would fail in the
worker's connection and leave the task waiting for ever."""


def run_batch(jobs, topic):
    """convert_batch on a worker, with a ``["start", None]`` event first."""
    from distributed import get_worker

    get_worker().log_event(topic, ["start", None])
    from qoduvorizodo.market.worker import convert_batch

    return convert_batch(jobs, topic)
