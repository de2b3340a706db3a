# An independent piecewise-linear log-density: values `phi` (not normalised)
# at `knots`, exponential tails continuing the end segments where asked.
# Masses by the elementary closed form of each segment, with no shared code
# with the package; used to check exact derivatives and standard errors.
pl_survival <- function(knots, phi, left_tail, right_tail, t) {
  k <- length(knots)
  s <- diff(phi) / diff(knots)
  seg <- function(a, b, w) if (abs(b - a) < 1e-12) w * exp((a + b) / 2) else w * (exp(b) - exp(a)) / (b - a)
  below <- function(q) {
    if (q == -Inf) return(0)
    if (q < knots[1L]) return(if (left_tail) exp(phi[1L] + s[1L] * (q - knots[1L])) / s[1L] else 0)
    tot <- if (left_tail) exp(phi[1L]) / s[1L] else 0
    for (j in seq_len(k - 1L)) {
      hi <- min(q, knots[j + 1L])
      if (hi > knots[j]) tot <- tot + seg(phi[j], phi[j] + s[j] * (hi - knots[j]), hi - knots[j])
    }
    if (q > knots[k] && right_tail) {
      tot <- tot + exp(phi[k]) / -s[k - 1L] * (1 - exp(s[k - 1L] * (q - knots[k])))
    }
    tot
  }
  total <- below(knots[k]) + if (right_tail) exp(phi[k]) / -s[k - 1L] else 0
  # In the right tail the survival comes straight from the tail's mass, not
  # as one minus a number near 1.
  vapply(t, function(q) {
    if (q == Inf) return(0)
    if (right_tail && q > knots[k]) return(exp(phi[k] + s[k - 1L] * (q - knots[k])) / -s[k - 1L] / total)
    1 - below(q) / total
  }, numeric(1))
}

# Log-likelihood of weighted observations (left == right: exact).
pl_loglik <- function(knots, phi, left_tail, right_tail, left, right, weight = 1) {
  weight <- rep_len(weight, length(left))
  exact <- left == right
  sl <- pl_survival(knots, phi, left_tail, right_tail, left[!exact])
  sr <- pl_survival(knots, phi, left_tail, right_tail, right[!exact])
  # Density at exact values: phi interpolated, over the total mass (the
  # survival's derivative would need a step; the total comes from S = 1 - F).
  k <- length(knots)
  s <- diff(phi) / diff(knots)
  seg <- function(a, b, w) ifelse(abs(b - a) < 1e-12, w * exp((a + b) / 2), w * (exp(b) - exp(a)) / (b - a))
  total <- sum(seg(phi[-k], phi[-1L], diff(knots))) +
    (if (left_tail) exp(phi[1L]) / s[1L] else 0) + (if (right_tail) exp(phi[k]) / -s[k - 1L] else 0)
  dens <- stats::approx(knots, phi, left[exact])$y - log(total)
  sum(weight[!exact] * log(sl - sr)) + sum(weight[exact] * dens)
}

# Central differences: gradient of f at th, and second differences.
num_grad <- function(f, th, h = 1e-5) {
  vapply(seq_along(th), function(j) {
    e <- replace(numeric(length(th)), j, h)
    (f(th + e) - f(th - e)) / (2 * h)
  }, numeric(1))
}
num_hessian <- function(f, th, h = 1e-4) {
  m <- length(th)
  out <- matrix(0, m, m)
  for (a in seq_len(m)) for (b in seq_len(a)) {
    ea <- replace(numeric(m), a, h)
    eb <- replace(numeric(m), b, h)
    out[a, b] <- out[b, a] <- (f(th + ea + eb) - f(th + ea - eb) - f(th - ea + eb) +
                                 f(th - ea - eb)) / (4 * h^2)
  }
  out
}

# Covariance from a numerical Hessian with the top knot value held fixed
# (position `fixed` in the parameter vector): an independent route to the
# same inverse.
num_covariance <- function(hess, fixed) {
  keep <- seq_len(nrow(hess))[-fixed]
  v <- matrix(0, nrow(hess), nrow(hess))
  v[keep, keep] <- solve(-hess[keep, keep])
  v
}

# The display list of what a plot call draws (on a throwaway device), and
# the entries of one graphics call in it.
recorded_ops <- function(expr) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  grDevices::dev.control("enable")
  force(expr)
  grDevices::recordPlot()[[1L]]
}
ops_named <- function(ops, name) Filter(function(op) identical(op[[2L]][[1L]]$name, name), ops)

# The plot window (xlim, ylim) and the xy data of every line a plot call
# draws, from the recorded display list.
drawn_plot <- function(expr) {
  ops <- recorded_ops(expr)
  window <- ops_named(ops, "C_plot_window")[[1L]][[2L]]
  xy <- lapply(ops_named(ops, "C_plotXY"), function(op) op[[2L]][[2L]][c("x", "y")])
  # (the empty plot() that sets up the window draws one NA point)
  list(xlim = window[[2L]], ylim = window[[3L]],
       lines = Filter(function(l) length(l$x) > 1L, xy))
}

# The shaded bands a plot call draws, read back from the recorded plot:
# for each polygon its positions and lower and upper edges.
drawn_polygons <- function(expr) {
  polys <- ops_named(recorded_ops(expr), "C_polygon")
  lapply(polys, function(op) {
    x <- op[[2L]][[2L]]
    y <- op[[2L]][[3L]]
    m <- length(x) / 2
    list(x = x[seq_len(m)], lower = y[seq_len(m)], upper = rev(y[m + seq_len(m)]))
  })
}
