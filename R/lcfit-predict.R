#' Predictions with confidence intervals from a log-concave fit
#'
#' Survival probabilities, distribution function, density and quantiles of
#' the distribution fitted by [lcfit()], with standard errors and pointwise
#' confidence intervals from the observed information.
#'
#' The fitted log-density is linear between its knots; the intervals treat
#' as parameters the log-density values at the knots (knot positions held
#' fixed) and the slope of each exponential tail that has its own (the
#' Newton engine's tails; the reference engine's continue the end segments
#' and add no parameter), with the covariance from the inverse of the
#' observed information: the negative matrix of second derivatives of the
#' log-likelihood in those parameters,
#' computed exactly, after removing the direction along which the
#' likelihood does not change (adding the same constant to every value).
#' As for [lcph()], knots without a kink follow their kinked neighbours,
#' knots between two consecutive observed ends (which only move the mass
#' between those ends) rise together, and directions that no observation
#' determines are held at their estimates.
#' Each quantity's standard error then follows by the delta method.
#'
#' Survival probabilities and the distribution function get intervals on
#' the complementary log-log scale of the survival probability, so they stay
#' within \[0, 1\]; the density's interval is formed on the log scale; a
#' quantile's on the log scale of `x` when the support lies in
#' \eqn{[0, \infty)}{[0, Inf)}, otherwise on `x` itself. Standard errors are
#' on the scale of the prediction. Where the probability is exactly 0 or 1
#' (outside the knots without a tail) the interval is that point and the
#' standard error `NA`.
#'
#' @param object a fit returned by [lcfit()].
#' @param times positions at which to evaluate `"survival"`, `"cdf"` or
#'   `"density"` (not used for `"quantile"`).
#' @param p probabilities in \[0, 1\] for `type = "quantile"` (only there).
#' @param type `"survival"` (\eqn{P(X > t)}), `"cdf"` (\eqn{P(X \le t)}),
#'   `"density"` or `"quantile"`.
#' @param se.fit also return standard errors.
#' @param interval `"none"` or `"confidence"` (pointwise confidence
#'   intervals).
#' @param level confidence level of the intervals.
#' @param ... not used; naming an unknown argument is an error.
#' @return Without `se.fit` and intervals, a vector named by `times` (by
#'   `p`); otherwise a list with `fit`, `se.fit` (if asked for) and `lower`
#'   and `upper` (with `interval = "confidence"`).
#' @seealso [plot.lcfit()] with `conf.int = TRUE` draws these intervals;
#'   [lcboot()] for bootstrap intervals.
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
#' predict(fit, c(10, 20, 40), interval = "confidence")
#' predict(fit, type = "quantile", p = c(0.25, 0.5), se.fit = TRUE)
#' @export
predict.lcfit <- function(object, times, p = 0.5,
                          type = c("survival", "cdf", "density", "quantile"),
                          se.fit = FALSE, interval = c("none", "confidence"),
                          level = 0.95, ...) {
  dots <- list(...)
  if ("newdata" %in% names(dots)) {
    stop("an lcfit fit has no covariates, so predict() takes no `newdata`: ",
         "give the positions as `times`", call. = FALSE)
  }
  check_predict_dots(dots)
  type <- match_choice(type, c("survival", "cdf", "density", "quantile"), "type")
  check_argument_for_type(type, times_given = !missing(times), p_given = !missing(p),
                          times_types = c("survival", "cdf", "density"))
  interval <- match_choice(interval, c("none", "confidence"), "interval")
  if (!is_flag(se.fit)) stop("`se.fit` must be TRUE or FALSE", call. = FALSE)
  check_level(level)
  d <- object$dist
  if (type == "quantile") {
    check_probabilities(p)
    at <- as.double(p)
  } else {
    if (missing(times)) {
      stop("`times` is missing: give the positions for type = \"", type, "\"", call. = FALSE)
    }
    check_not_empty(times, "times", "position")
    if (!is.numeric(times) || anyNA(times)) {
      stop("`times` must be numeric, without NA", call. = FALSE)
    }
    at <- as.double(times)
  }
  fit <- switch(type,
                survival = lcdist_cdf(d, at, lower.tail = FALSE),
                cdf = lcdist_cdf(d, at),
                density = lcdist_density(d, at),
                quantile = lcdist_quantile(d, at))
  names(fit) <- format(at, trim = TRUE)
  if (!se.fit && interval == "none") return(fit)
  z <- stats::qnorm(1 - (1 - level) / 2)
  cov <- lcfit_covariance(object)
  band <- lcfit_band(d, cov, at, fit, type, z, log_x = object$support[1L] >= 0)
  out <- list(fit = fit)
  if (se.fit) out$se.fit <- band$se
  if (interval == "confidence") {
    out$lower <- band$lower
    out$upper <- band$upper
  }
  out
}

# Covariance of an lcfit's parameters (knot values, then the slopes of free
# tails) from its observed information, with the layout that maps them to
# the distribution.
lcfit_covariance <- function(object) {
  d <- object$dist
  free <- fit_free_tails(object)
  check_tails_continue(d, free)
  obs <- object$observations
  seen <- obs$weight > 0
  layout <- lc_param_layout(d, free, obs$left[seen], obs$right[seen])
  list(var = covariance_or_na(lcfit_hessian(object, layout), layout), layout = layout)
}

# A tail without its own slope must continue its end segment (the reference
# engine's tails, and tails a fit ties to the last segment).
check_tails_continue <- function(d, free) {
  tied <- d
  if (free[1L]) tied$left_tail <- FALSE
  if (free[2L]) tied$right_tail <- FALSE
  if (!tails_continue_segments(tied)) {
    stop("confidence intervals need tails that continue the end segments ",
         "or have their own slope", call. = FALSE)
  }
}

# Standard error and interval of one kind of prediction at positions `at`
# (probabilities for quantiles), `fit` the predictions themselves.
lcfit_band <- function(d, cov, at, fit, type, z, log_x) {
  layout <- cov$layout
  cov <- cov$var
  delta_se <- function(grad) sqrt(pmax(rowSums((grad %*% cov) * grad), 0))
  shape <- function(v) {
    attributes(v) <- attributes(fit)
    v
  }
  if (type %in% c("survival", "cdf")) {
    g <- lc_layout_grad(lc_log_survival_grad, layout, at)
    se_cl <- delta_se(g$grad / g$value)
    surv <- if (type == "survival") fit else 1 - fit
    b <- survival_band(surv, log(-g$value), se_cl, z)
    if (type == "survival") return(lapply(b, shape))
    return(list(se = shape(b$se), lower = shape(1 - b$upper), upper = shape(1 - b$lower)))
  }
  if (type == "density") {
    g <- lc_layout_grad(lc_log_density_grad, layout, at)
    se_log <- delta_se(g$grad)
    zero <- fit == 0
    se <- fit * se_log
    se[zero] <- NA_real_
    lower <- fit * exp(-z * se_log)
    upper <- fit * exp(z * se_log)
    lower[zero] <- upper[zero] <- 0
    return(list(se = shape(se), lower = shape(lower), upper = shape(upper)))
  }
  # Quantile t: S(t) = 1 - p, with log(-log S) changing at the rate
  # f(t) / (S(t) (-log S(t))) in t.
  g <- lc_layout_grad(lc_log_survival_grad, layout, fit)
  se_cl <- delta_se(g$grad / g$value)
  slope <- exp(lcdist_density(d, fit, log = TRUE) - g$value) / (-g$value)
  if (log_x) return(lapply(quantile_band(fit, slope, se_cl, z), shape))
  se <- se_cl / slope
  se[!is.finite(se) | !is.finite(fit)] <- NA_real_
  list(se = shape(se), lower = shape(fit - z * se), upper = shape(fit + z * se))
}

# Pointwise band of an lcfit's curve of the given plot type at `at`.
lcfit_plot_band <- function(object, at, type, level) {
  check_level(level)
  z <- stats::qnorm(1 - (1 - level) / 2)
  d <- object$dist
  kind <- if (type == "logdensity") "density" else type
  fit <- switch(kind,
                survival = lcdist_cdf(d, at, lower.tail = FALSE),
                cdf = lcdist_cdf(d, at),
                density = lcdist_density(d, at))
  band <- lcfit_band(d, lcfit_covariance(object), at, fit, kind, z, log_x = FALSE)
  if (type == "logdensity") band[c("lower", "upper")] <- lapply(band[c("lower", "upper")], log)
  band
}

# Shaded pointwise band in a light shade of the curve's colour; positions
# where the band is undefined split it.
draw_band <- function(at, lower, upper, col) {
  fill <- grDevices::adjustcolor(col, alpha.f = 0.2)
  ok <- is.finite(lower) & is.finite(upper)
  runs <- rle(ok)
  ends <- cumsum(runs$lengths)
  starts <- ends - runs$lengths + 1L
  for (r in which(runs$values)) {
    i <- starts[r]:ends[r]
    graphics::polygon(c(at[i], rev(at[i])), c(lower[i], rev(upper[i])), col = fill,
                      border = NA)
  }
}
