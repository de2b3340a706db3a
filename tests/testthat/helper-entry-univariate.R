# Argument builders and an independent log-likelihood for the univariate
# fit entry, called directly through .Call.

uv_fit <- function(args, flag = TRUE) {
  .Call(tarvemix:::C_uniVarLCCens, args$left, args$right, args$x, args$b,
        args$w, args$knots, flag)
}

# Starting values on the finite grid points: a tent through three knots
# (the first and last finite points and one in the middle), straight between
# them; values at infinite positions are -Inf (they take no part).
uv_start <- function(x) {
  finite <- which(is.finite(x))
  first <- min(finite); last <- max(finite)
  mid <- finite[ceiling(length(finite) / 2)]
  if (mid == first) mid <- first + 1L
  if (mid == last) mid <- last - 1L
  knots <- as.integer(c(first, mid, last))
  b <- rep(-Inf, length(x))
  b[finite] <- stats::approx(x[knots], c(-4, 0, -4), xout = x[finite])$y
  list(b = b, knots = knots)
}

# Exact observations: the grid is the distinct values, each observation maps
# to its own grid point; `w` are per-observation weights.
uv_exact_args <- function(values, w = rep(1, length(values))) {
  x <- sort(unique(values))
  idx <- match(values, x)
  start <- uv_start(x)
  list(left = idx, right = idx, x = x, b = start$b, w = as.double(w), knots = start$knots)
}

# Interval-censored observations (lower, upper), with -Inf / Inf for left
# and right censoring and lower == upper for an exact one: the grid is the
# distinct finite ends with both infinite ends added.
uv_interval_args <- function(lower, upper, w = rep(1, length(lower))) {
  ends <- sort(unique(c(lower, upper)[is.finite(c(lower, upper))]))
  x <- c(-Inf, ends, Inf)
  left <- ifelse(is.finite(lower), match(lower, x), 1L)
  right <- ifelse(is.finite(upper), match(upper, x), length(x))
  start <- uv_start(x)
  list(left = as.integer(left), right = as.integer(right), x = x, b = start$b,
       w = as.double(w), knots = start$knots)
}

# The grid values of a returned fit: straight between the returned knots,
# -Inf outside them.
uv_state <- function(x, fit) {
  knots <- match(fit[[1]], x)
  b <- rep(-Inf, length(x))
  inside <- seq(min(knots), max(knots))
  b[inside] <- stats::approx(fit[[1]], fit[[2]], xout = x[inside])$y
  list(b = b, knots = knots)
}

# Cumulative mass of exp(b) from the left end, log-density linear between
# grid points and continued by the neighbouring slope into an infinite end.
uv_cum_mass <- function(x, b) {
  n <- length(x)
  seg <- numeric(n - 1)
  for (i in seq_len(n - 1)) {
    u <- b[i]; v <- b[i + 1]
    if (i == 1 && x[1] == -Inf) {
      s <- (b[3] - b[2]) / (x[3] - x[2])
      seg[i] <- if (b[2] == -Inf) 0 else if (s > 0) exp(b[2]) / s else Inf
    } else if (i == n - 1 && x[n] == Inf) {
      s <- (b[n - 1] - b[n - 2]) / (x[n - 1] - x[n - 2])
      seg[i] <- if (b[n - 1] == -Inf) 0 else if (s < 0) -exp(b[n - 1]) / s else Inf
    } else if (u == -Inf || v == -Inf) {
      seg[i] <- 0
    } else {
      d <- v - u
      seg[i] <- (x[i + 1] - x[i]) * exp(u) * (if (d == 0) 1 else expm1(d) / d)
    }
  }
  c(0, cumsum(seg))
}

uv_loglik <- function(args, b) {
  cum <- uv_cum_mass(args$x, b)
  exact <- args$left == args$right
  terms <- ifelse(exact, b[args$left], log(cum[args$right] - cum[args$left]))
  sum(args$w * terms) - sum(args$w) * log(cum[length(cum)])
}

# Whether b is concave over the knots (slopes between knots not increasing).
uv_concave <- function(x, b, knots) {
  s <- diff(b[knots]) / diff(x[knots])
  all(diff(s) <= 1e-12)
}

# Redraws b straight between the knots.
uv_interpolate <- function(x, b, knots) {
  inside <- seq(min(knots), max(knots))
  b[inside] <- stats::approx(x[knots], b[knots], xout = x[inside])$y
  b
}

# The largest gain in log-likelihood over single admissible changes of the
# fitted state: each knot value moved up or down by delta, and each grid
# point between the end knots raised by delta as a new knot, where the
# result stays concave.
uv_best_local_gain <- function(args, state, deltas = c(1e-2, 1e-3, 1e-4)) {
  x <- args$x
  base <- uv_loglik(args, state$b)
  best <- -Inf
  for (j in seq(min(state$knots), max(state$knots))) {
    isKnot <- j %in% state$knots
    knots <- sort(unique(c(state$knots, j)))
    for (delta in c(deltas, if (isKnot) -deltas)) {
      b <- state$b
      b[j] <- b[j] + delta
      b <- uv_interpolate(x, b, knots)
      if (!uv_concave(x, b, knots)) next
      best <- max(best, uv_loglik(args, b) - base)
    }
  }
  best
}
