// Overlay blend benchmarks follow with the overlay classes.
