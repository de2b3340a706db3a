#' The fitted log-concave distribution
#'
#' Density, distribution function, quantile function and random generation
#' for a distribution fitted by [lcfit()], tails included.
#'
#' The density is piecewise exponential: its logarithm is linear between the
#' knots of the fit, continued by exponential tails where the fit has them,
#' and the density is zero elsewhere. Upper-tail probabilities
#' (`lower.tail = FALSE`) are computed directly, so that they stay accurate
#' far out in the tail. Quantiles are solved on the log scale: with
#' `log.p = TRUE`, log-probabilities too close to 0 or to `-Inf` for
#' `exp()` still give the finite quantiles of an exponential tail.
#'
#' @param x,q vector of positions.
#' @param p vector of probabilities.
#' @param n number of observations; if `length(n) > 1`, the length is taken.
#' @param fit a fit returned by [lcfit()], or one returned by [lcph()]
#'   together with `newdata`.
#' @param newdata for a proportional-hazards fit from [lcph()]: a data frame
#'   with one row of covariate values; the functions then describe the
#'   survival time of a subject with these covariates,
#'   \eqn{S(t \mid x) = S_0(t)^{\exp(x^\top \beta)}}{S(t | x) = S0(t)^exp(x'beta)}.
#'   Without it an lcph fit is refused, since its baseline alone is the
#'   distribution at covariates 0 only.
#' @param log,log.p logical; if `TRUE`, densities d and probabilities p are
#'   given as log(d) and log(p).
#' @param lower.tail logical; if `TRUE` (default), probabilities are
#'   \eqn{P(X \le x)}, otherwise \eqn{P(X > x)}.
#' @return `dlc` gives the density, `plc` the distribution function, `qlc`
#'   the quantile function and `rlc` random values; the length of the result
#'   is that of the first argument (for `rlc`, `n`), with its names and
#'   dimensions. Probabilities outside \[0, 1\] (log-probabilities above 0)
#'   give `NaN` with a warning; `NA` and `NaN` arguments give `NA` and `NaN`.
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
#' dlc(c(10, 30), fit)
#' plc(c(10, 20, 40), fit)
#' plc(100, fit, lower.tail = FALSE, log.p = TRUE)
#' qlc(c(0.25, 0.5, 0.75), fit)
#' set.seed(1)
#' rlc(5, fit)
#'
#' # A subject's distribution under a proportional-hazards fit
#' ph <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
#' rct <- data.frame(treatment = "RCT")
#' plc(c(12, 24), ph, newdata = rct)
#' qlc(0.5, ph, newdata = rct)
#' @name lc-distribution
NULL

#' @rdname lc-distribution
#' @export
dlc <- function(x, fit, log = FALSE, newdata = NULL) {
  check_positions(x, "x")
  d <- distribution_of(fit, newdata)
  check_flag(log, "log")
  value <- if (is.null(d$risk)) lcdist_density(d$dist, x, log = log) else {
    # f(t | x) = r f0(t) S0(t)^(r - 1), r = exp(lp)
    r <- d$risk
    logf <- log(r) + lcdist_density(d$dist, x, log = TRUE) +
      (r - 1) * lcdist_cdf(d$dist, x, lower.tail = FALSE, log.p = TRUE)
    logf[is.nan(logf) & !is.na(x)] <- -Inf
    logf[is.nan(x)] <- NaN
    if (log) logf else exp(logf)
  }
  keep_attributes(x, value)
}

#' @rdname lc-distribution
#' @export
plc <- function(q, fit, lower.tail = TRUE, log.p = FALSE, newdata = NULL) {
  check_positions(q, "q")
  d <- distribution_of(fit, newdata)
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  value <- if (is.null(d$risk)) {
    lcdist_cdf(d$dist, q, lower.tail = lower.tail, log.p = log.p)
  } else {
    # log S(t | x) = r log S0(t)
    log_s <- d$risk * lcdist_cdf(d$dist, q, lower.tail = FALSE, log.p = TRUE)
    log_v <- if (lower.tail) log1mexp(log_s) else log_s
    log_v[is.nan(q)] <- NaN
    if (log.p) log_v else exp(log_v)
  }
  keep_attributes(q, value)
}

#' @rdname lc-distribution
#' @export
qlc <- function(p, fit, lower.tail = TRUE, log.p = FALSE, newdata = NULL) {
  check_positions(p, "p")
  d <- distribution_of(fit, newdata)
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  lp <- log_probabilities(p, log.p)
  if (any(is.nan(lp$p) & !is.nan(p))) warning("NaNs produced", call. = FALSE)
  value <- if (is.null(d$risk)) {
    lcdist_quantile(d$dist, p, lower.tail = lower.tail, log.p = log.p)
  } else {
    # S(t | x) = u  <=>  log S0(t) = log(u) / r, solved on the log scale so
    # that survival probabilities near 0 and 1 keep their accuracy.
    log_upper <- if (lower.tail) lp$not_p else lp$p
    lcdist_quantile(d$dist, log_upper / d$risk, lower.tail = FALSE, log.p = TRUE)
  }
  keep_attributes(p, value)
}

#' @rdname lc-distribution
#' @export
rlc <- function(n, fit, newdata = NULL) {
  if (!is.numeric(n) || anyNA(n)) stop("`n` must be a number of observations", call. = FALSE)
  if (length(n) > 1L) n <- length(n)
  if (length(n) == 0L || !is.finite(n) || n < 0) {
    stop("`n` must be a non-negative number, not ", if (length(n)) n else "empty",
         call. = FALSE)
  }
  d <- distribution_of(fit, newdata)
  if (is.null(d$risk)) return(lcdist_sample(d$dist, floor(n)))
  qlc(stats::runif(floor(n)), fit, newdata = newdata)
}

# Linear predictors for new data from the estimated coefficients only: an
# aliased coefficient (NA) contributes nothing, as in coxph.
estimable_linear_predictors <- function(fit, newdata, na.action) {
  fit$coefficients <- fit$coefficients[!is.na(fit$coefficients)]
  new_linear_predictors(fit, newdata, na.action)
}

# log(1 - exp(a)) for a <= 0, accurate at both ends.
log1mexp <- function(a) {
  ifelse(a > -log(2), log(-expm1(a)), log1p(-exp(a)))
}

# What the distribution functions work from: the lcdist of the fit and, for
# a proportional-hazards fit, the relative risk exp(lp) of the one subject
# described by `newdata` (NULL for a univariate fit).
distribution_of <- function(fit, newdata) {
  if (inherits(fit, "lcph")) {
    if (is.null(newdata)) {
      stop("`fit` is a proportional-hazards fit from lcph(): give `newdata`, a data frame ",
           "with one row of covariates, for that subject's distribution (the baseline is ",
           "the distribution at covariates 0)", call. = FALSE)
    }
    if (!is.data.frame(newdata) || nrow(newdata) != 1L) {
      stop("`newdata` must be a data frame with one row of covariates; for several ",
           "subjects call the function once per row, or use predict(fit, newdata, ",
           "type = \"survival\")", call. = FALSE)
    }
    lp <- estimable_linear_predictors(fit, newdata, stats::na.pass)
    if (length(lp) != 1L || is.na(lp)) {
      stop("`newdata` has missing covariates", call. = FALSE)
    }
    return(list(dist = fit$dist, risk = exp(lp[[1L]])))
  }
  if (!is.null(newdata)) {
    stop("`newdata` is for proportional-hazards fits from lcph(); `fit` has no covariates",
         call. = FALSE)
  }
  list(dist = as_lcdist(fit), risk = NULL)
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
