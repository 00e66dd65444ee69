// The internal services step.
