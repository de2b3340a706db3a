#' The fitted log-concave distribution
#'
#' Density, distribution function, quantile function and random generation
#' for a distribution fitted by [lcfit()], tails included.
#'
#' The density is piecewise exponential: its logarithm is linear between the
#' knots of the fit, continued by exponential tails where the fit has them,
#' and the density is zero elsewhere. Upper-tail probabilities
#' (`lower.tail = FALSE`) are computed directly, so that they stay accurate
#' far out in the tail.
#'
#' @param x,q vector of positions.
#' @param p vector of probabilities.
#' @param n number of observations; if `length(n) > 1`, the length is taken.
#' @param fit a fit returned by [lcfit()].
#' @param log,log.p logical; if `TRUE`, densities d and probabilities p are
#'   given as log(d) and log(p).
#' @param lower.tail logical; if `TRUE` (default), probabilities are
#'   \eqn{P(X \le x)}, otherwise \eqn{P(X > x)}.
#' @return `dlc` gives the density, `plc` the distribution function, `qlc`
#'   the quantile function and `rlc` random values; the length of the result
#'   is that of the first argument (for `rlc`, `n`). Probabilities outside
#'   \[0, 1\] give `NaN` with a warning.
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
#' dlc(c(10, 30), fit)
#' plc(c(10, 20, 40), fit)
#' plc(100, fit, lower.tail = FALSE, log.p = TRUE)
#' qlc(c(0.25, 0.5, 0.75), fit)
#' set.seed(1)
#' rlc(5, fit)
#' @name lc-distribution
NULL

#' @rdname lc-distribution
#' @export
dlc <- function(x, fit, log = FALSE) {
  check_positions(x, "x")
  d <- as_lcdist(fit)
  check_flag(log, "log")
  keep_attributes(x, lcdist_density(d, x, log = log))
}

#' @rdname lc-distribution
#' @export
plc <- function(q, fit, lower.tail = TRUE, log.p = FALSE) {
  check_positions(q, "q")
  d <- as_lcdist(fit)
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  keep_attributes(q, lcdist_cdf(d, q, lower.tail = lower.tail, log.p = log.p))
}

#' @rdname lc-distribution
#' @export
qlc <- function(p, fit, lower.tail = TRUE, log.p = FALSE) {
  check_positions(p, "p")
  d <- as_lcdist(fit)
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  prob <- if (log.p) exp(as.double(p)) else as.double(p)
  if (any(!is.na(prob) & (prob < 0 | prob > 1))) warning("NaNs produced", call. = FALSE)
  keep_attributes(p, lcdist_quantile(d, prob, lower.tail = lower.tail))
}

#' @rdname lc-distribution
#' @export
rlc <- function(n, fit) {
  if (!is.numeric(n) || anyNA(n)) stop("`n` must be a number of observations", call. = FALSE)
  if (length(n) > 1L) n <- length(n)
  if (length(n) == 0L || !is.finite(n) || n < 0) {
    stop("`n` must be a non-negative number, not ", if (length(n)) n else "empty",
         call. = FALSE)
  }
  d <- as_lcdist(fit)
  lcdist_sample(d, floor(n))
}

# The lcdist of a fit (or an lcdist itself, or any fit object that keeps its
# distribution in `$dist`).
as_lcdist <- function(fit, arg = "fit") {
  if (inherits(fit, "lcdist")) return(fit)
  if (is.list(fit) && inherits(fit$dist, "lcdist")) return(fit$dist)
  stop("`", arg, "` must be a fit returned by lcfit(), not ",
       if (is.null(fit)) "NULL" else class(fit)[1L], call. = FALSE)
}

check_positions <- function(x, arg) {
  if (!is.numeric(x)) {
    stop("`", arg, "` must be numeric, not ", class(x)[1L], call. = FALSE)
  }
}

check_flag <- function(x, arg) {
  if (!is_flag(x)) stop("`", arg, "` must be TRUE or FALSE", call. = FALSE)
}

# Results keep the shape (dim, names) of the first argument, as R's own
# distribution functions do.
keep_attributes <- function(x, value) {
  attributes(value) <- attributes(x)[intersect(names(attributes(x)),
                                               c("dim", "dimnames", "names"))]
  value
}
