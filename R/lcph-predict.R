#' Predictions from a proportional-hazards fit with a log-concave baseline
#'
#' Linear predictors, relative risks, survival probabilities and survival
#' quantiles for the observations of the fit or for new covariate values.
#'
#' The linear predictor is \eqn{x^\top \beta}{x'beta} with the covariates of
#' the model matrix, not centred: 0 belongs to the baseline (covariates 0,
#' reference levels of factors). The survival function for covariates
#' \eqn{x} is \eqn{S_0(t)^{\exp(x^\top \beta)}}{S0(t)^exp(x'beta)}, with
#' \eqn{S_0} the fitted baseline survival function, its exponential tail
#' included; it is computed in log space, so that it stays accurate far in
#' the tail. The quantile at `p` is the time by which a fraction `p` has
#' failed, \eqn{S(t \mid x) = 1 - p}{S(t | x) = 1 - p}; the baseline is 0
#' below its first knot, so small quantiles may sit there.
#'
#' **Uncertainty.** With `se.fit = TRUE` or `interval = "confidence"` the
#' predictions come with standard errors and pointwise confidence intervals
#' from the delta method. The covariance is that of the coefficients, the
#' log-density values at the baseline's knots and the slope of a right tail
#' that has its own (the Newton engine's) jointly, from the inverse of
#' the observed information, on the same face of the baseline's parameters
#' as `vcov` (see [lcph()]: the knot positions are held fixed, the
#' normalisation direction removed, knots without a kink follow their
#' neighbours, and knots between two observed ends rise together). The linear predictor's interval
#' is symmetric; the relative risk's is its exponential. The survival
#' interval is formed on the complementary log-log scale,
#' \eqn{\log(-\log S(t \mid x)) = x^\top\beta + \log(-\log S_0(t))}{log(-log S(t | x)) = x'beta + log(-log S0(t))},
#' and transformed back, so it stays within \[0, 1\]; the quantile interval
#' is formed on the log scale of time. Standard errors are given on the
#' scale of the prediction. Where the survival probability is exactly 1
#' (before the baseline's first knot) or 0 the interval is that point and
#' the standard error `NA`, as it is for a quantile where the density is 0.
#' The intervals hold the baseline's knot set fixed, so they leave out the
#' variability of where the fit places its knots. In simulations of
#' interval-censored data with two covariates (`bench/coverage_bands.R` in
#' the sources, visits from time 1 on) the 95% survival intervals of the
#' Newton engine's fits covered the truth 94-95.5% of the time at n = 300
#' (400 data sets) and 95.2-96.6% at n = 1,000 (1,000 data sets), at three
#' times, every fit with its intervals (those of the reference engine came
#' out somewhat narrow); [lcboot()] gives percentile intervals from refits
#' instead. Between the first knot and the
#' first observed time, and in the right tail, the data say little about
#' the shape of the baseline, and the intervals are wide there.
#'
#' **Aliased coefficients.** Coefficients that the fit left `NA` (see
#' [lcph()]) take no part, as in [survival::coxph()]: predictions and their
#' intervals are those of the fit without those columns.
#'
#' **Missing values.** By default (`na.action = na.pass`) a row of `newdata`
#' with a missing covariate gives `NA` in its place, so the result has one
#' prediction per row, as [survival::predict.coxph()] gives;
#' [stats::na.exclude()] does the same, and [stats::na.omit()] leaves such
#' rows out. Without `newdata` the predictions are those of the fit's
#' observations, padded with `NA` when the fit used `na.action = na.exclude`.
#'
#' @param object a fit returned by [lcph()].
#' @param newdata an optional data frame holding the covariates of the
#'   formula; factors may have their levels in any order (but no level the
#'   fit has not seen). By default the observations of the fit.
#' @param type `"lp"` (linear predictor), `"risk"` (relative risk
#'   \eqn{\exp(x^\top \beta)}{exp(x'beta)}), `"survival"` (survival
#'   probabilities at `times`) or `"quantile"` (survival times at the failure
#'   probabilities `p`).
#' @param times non-negative times for `type = "survival"` (only there).
#' @param p probabilities in \[0, 1\] for `type = "quantile"` (only there).
#' @param se.fit also return standard errors.
#' @param interval `"none"` or `"confidence"` (pointwise confidence
#'   intervals).
#' @param level confidence level of the intervals.
#' @param na.action what to do with rows of `newdata` that have missing
#'   covariates; by default they give `NA` (see Missing values).
#' @param ... not used; naming an unknown argument is an error.
#' @return Without `se.fit` and intervals: for `"lp"` and `"risk"` a vector
#'   with one value per row; for `"survival"` and `"quantile"` a matrix with
#'   one row per row of data and one column per time (per probability).
#'   Otherwise a list with `fit` (that vector or matrix), `se.fit` (if
#'   asked for) and `lower` and `upper` (with `interval = "confidence"`),
#'   each of the same shape.
#' @param formula for `survfit`, a fit returned by [lcph()].
#' @seealso [lcboot()] for bootstrap intervals; [plot.lcph()] draws the
#'   curves. [survival::survfit()] of a coxph fit builds its curves from the
#'   Breslow estimate; an lcph fit holds its fitted curves already, and
#'   `survfit()` of one is an error that says to use `predict()` and
#'   `plot()`.
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' nd <- data.frame(treatment = c("RT", "RCT"))
#' predict(fit, nd)
#' predict(fit, nd, type = "risk")
#' predict(fit, nd, type = "survival", times = c(12, 24, 48))
#' predict(fit, nd, type = "survival", times = c(12, 24, 48),
#'         interval = "confidence")
#' predict(fit, nd, type = "quantile", p = c(0.25, 0.5), se.fit = TRUE)
#' head(predict(fit, type = "risk"))
#' @importFrom stats predict
#' @export
predict.lcph <- function(object, newdata, type = c("lp", "risk", "survival", "quantile"),
                         times, p = 0.5, se.fit = FALSE, interval = c("none", "confidence"),
                         level = 0.95, na.action = stats::na.pass, ...) {
  check_predict_dots(list(...))
  type <- match_choice(type, c("lp", "risk", "survival", "quantile"), "type")
  check_argument_for_type(type, times_given = !missing(times), p_given = !missing(p),
                          times_types = "survival")
  interval <- match_choice(interval, c("none", "confidence"), "interval")
  if (!is_flag(se.fit)) stop("`se.fit` must be TRUE or FALSE", call. = FALSE)
  check_level(level)
  uncertain <- se.fit || interval == "confidence"
  if (missing(newdata) || is.null(newdata)) {
    lp <- object$linear.predictors
    omit <- object$na.action
    x <- if (uncertain) {
      lcph_design(object$model, object$terms)$x[, !is.na(object$coefficients), drop = FALSE]
    }
  } else {
    design <- new_design(object, newdata, na.action)
    lp <- design$lp
    omit <- design$omit
    x <- design$x
  }
  if (type == "survival") {
    if (missing(times)) stop("`times` is missing: give the times for type = \"survival\"",
                             call. = FALSE)
    check_times(times)
    times <- as.double(times)
  }
  if (type == "quantile") {
    check_probabilities(p)
    p <- as.double(p)
  }
  fit <- switch(type,
                lp = lp,
                risk = exp(lp),
                survival = survival_matrix(object$dist, lp, times),
                quantile = quantile_matrix(object$dist, lp, p))
  if (!uncertain) return(pad_prediction(omit, fit))
  z <- stats::qnorm(1 - (1 - level) / 2)
  out <- switch(type,
                lp = , risk = lp_uncertainty(object, x, lp, z, risk = type == "risk"),
                survival = survival_uncertainty(object, x, lp, times, fit, z),
                quantile = quantile_uncertainty(object, x, lp, fit, z))
  res <- list(fit = fit)
  if (se.fit) res$se.fit <- out$se
  if (interval == "confidence") {
    res$lower <- out$lower
    res$upper <- out$upper
  }
  lapply(res, function(v) pad_prediction(omit, v))
}

#' @rdname predict.lcph
#' @exportS3Method survival::survfit
survfit.lcph <- function(formula, ...) {
  stop("survfit() does not take lcph fits: the fitted survival curves are ",
       "predict(fit, newdata, type = \"survival\", times = ...) and plot(fit, newdata)",
       call. = FALSE)
}

# Padding with NA for rows that na.exclude left out (napredict does nothing
# for other na.actions); names and dimnames kept.
pad_prediction <- function(omit, value) {
  if (is.null(omit)) return(value)
  stats::napredict(omit, value)
}

check_predict_dots <- function(dots, fun = "predict") {
  if (!length(dots)) return(invisible())
  names <- names(dots)
  shown <- if (is.null(names) || !nzchar(names[1L])) "an unnamed argument" else
    paste0("`", names[1L], "`")
  stop(fun, "() got ", shown, " it does not use", call. = FALSE)
}

# `times` and `p` each belong to some prediction types; given with another
# type they would be ignored without a word, so they are refused.
check_argument_for_type <- function(type, times_given, p_given, times_types) {
  if (times_given && !type %in% times_types) {
    hint <- if (type == "quantile") ": give the probabilities as `p`" else ""
    stop("`times` is not used for type = \"", type, "\"", hint, call. = FALSE)
  }
  if (p_given && type != "quantile") {
    stop("`p` is used only for type = \"quantile\", not \"", type, "\"", call. = FALSE)
  }
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    stop("`level` must be one number strictly between 0 and 1", call. = FALSE)
  }
}

# Model matrix and linear predictors of new covariate values, with the rows
# that na.action left out.
new_design <- function(object, newdata, na.action) {
  terms <- stats::delete.response(object$terms)
  # Rows with a missing covariate are set aside and given NA in their place
  # (napredict of an na.exclude), rather than carried through the design.
  if (identical(na.action, stats::na.pass) || identical(na.action, "na.pass")) {
    na.action <- stats::na.exclude
  }
  mf <- covariate_frame(object, newdata, na.action)
  cf <- object$coefficients
  if (!length(cf)) {
    x <- matrix(0, nrow(mf), 0L)
    lp <- rep(0, nrow(mf))
  } else {
    attr(terms, "intercept") <- 1L
    x <- stats::model.matrix(terms, mf, contrasts.arg = object$contrasts)
    # Aliased coefficients (NA) take no part, as in coxph.
    est <- !is.na(cf)
    x <- x[, names(cf)[est], drop = FALSE]
    lp <- drop(x %*% cf[est])
  }
  names(lp) <- rownames(mf)
  list(x = x, lp = lp, omit = attr(mf, "na.action"))
}

new_linear_predictors <- function(object, newdata, na.action) {
  new_design(object, newdata, na.action)$lp
}

# Covariance of (estimated coefficients, knot values, the slope of a free
# right tail) from the fit's observed information (information_covariance()),
# with the layout that maps the baseline's parameters to its distribution.
# The engine's matrix of second derivatives is used where the fit holds
# one; otherwise (a fit without covariates) it comes from the closed forms.
lcph_full_covariance <- function(object) {
  b <- object$baseline
  est <- !is.na(object$coefficients)
  k <- sum(est)
  nk <- length(b$knots)
  h <- object$hessian
  extra <- if (is.matrix(h)) nrow(h) - k - nk else 0L
  free <- c(FALSE, extra == 1L && !is.null(b$tail))
  check_tails_continue(object$dist, free)
  layout <- lc_param_layout(object$dist, free, object$y$left, object$y$right)
  np <- ncol(layout$map)
  if (identical(object$top_family, "restricted")) {
    # The coefficients are held where every event at the largest time has
    # multiplier 1; off that subspace the baseline ending there gives those
    # events no density, so the information along it has no meaning.
    warning("the fit's baseline ends at the largest time with its coefficients restricted ",
            "there (see ?lcph): confidence bands are NA", call. = FALSE)
    na <- function(r, c) matrix(NA_real_, r, c)
    return(list(beta = na(k, k), cross = na(k, np), base = na(np, np), layout = layout))
  }
  if (!is.matrix(h) || any(dim(h) != k + np)) {
    x <- lcph_design(object$model, object$terms)$x[, est, drop = FALSE]
    ha <- lcph_loglik_derivs(layout$knots, layout$logdens, layout$right_tail, object$y$left,
                             object$y$right, x, object$coefficients[est])$hessian
    j <- rbind(cbind(diag(k), matrix(0, k, np)),
               cbind(matrix(0, nrow(layout$map), k), layout$map))
    h <- crossprod(j, ha %*% j)
  }
  v <- covariance_or_na(h, layout, k)
  list(beta = v[seq_len(k), seq_len(k), drop = FALSE],
       cross = v[seq_len(k), k + seq_len(np), drop = FALSE],
       base = v[k + seq_len(np), k + seq_len(np), drop = FALSE], layout = layout)
}

lp_uncertainty <- function(object, x, lp, z, risk) {
  est <- !is.na(object$coefficients)
  v <- vcov(object)[est, est, drop = FALSE]
  se <- if (length(lp) && ncol(x)) sqrt(pmax(rowSums((x %*% v) * x), 0)) else rep(0, length(lp))
  names(se) <- names(lp)
  lower <- lp - z * se
  upper <- lp + z * se
  if (!risk) return(list(se = se, lower = lower, upper = upper))
  list(se = exp(lp) * se, lower = exp(lower), upper = exp(upper))
}

# Standard errors of log(-log S(t | x)) at the times `t` (a matrix with one
# row per row of x, or a vector of times shared by all rows), and that
# quantity itself.
cloglog_se <- function(object, x, lp, t, cov) {
  shared <- !is.matrix(t)
  tt <- as.vector(t)
  g <- lc_layout_grad(lc_log_survival_grad, cov$layout, tt)
  h <- g$grad / g$value
  # The baseline's part and its covariance with the coefficients' part.
  base <- rowSums((h %*% cov$base) * h)
  xc <- if (ncol(x)) x %*% cov$cross else matrix(0, nrow(x), ncol(h))
  xv <- if (ncol(x)) rowSums((x %*% cov$beta) * x) else rep(0, nrow(x))
  n <- length(lp)
  if (shared) {
    var <- outer(xv, base, "+") + 2 * xc %*% t(h)
  } else {
    row <- rep(seq_len(n), times = ncol(t))
    var <- matrix(xv[row] + base + 2 * rowSums(xc[row, , drop = FALSE] * h), n)
  }
  value <- outer(lp, log(-g$value), "+")
  if (!shared) value <- matrix(lp + log(-g$value), n)
  list(value = value, se = sqrt(pmax(var, 0)))
}

survival_uncertainty <- function(object, x, lp, times, fit, z) {
  cov <- lcph_full_covariance(object)
  cl <- cloglog_se(object, x, lp, times, cov)
  survival_band(fit, cl$value, cl$se, z)
}

# Survival interval from the complementary log-log scale; S = 1 or 0 is its
# own interval.
survival_band <- function(fit, cl, se_cl, z) {
  lower <- exp(-exp(cl + z * se_cl))
  upper <- exp(-exp(cl - z * se_cl))
  se <- fit * (-log(fit)) * se_cl
  sure <- fit == 1 | fit == 0
  lower[sure] <- upper[sure] <- fit[sure]
  se[sure] <- NA_real_
  attributes(lower) <- attributes(upper) <- attributes(se) <- attributes(fit)
  list(se = se, lower = lower, upper = upper)
}

# At the quantile t of S(t | x) = 1 - p, the change of log(-log S) with t is
# f0(t) / (S0(t) (-log S0(t))); the delta method then gives the standard
# error of t, and the interval is formed for log t.
quantile_uncertainty <- function(object, x, lp, fit, z) {
  cov <- lcph_full_covariance(object)
  d <- object$dist
  tt <- as.vector(fit)
  s0 <- lcdist_cdf(d, tt, lower.tail = FALSE, log.p = TRUE)
  slope <- exp(lcdist_density(d, tt, log = TRUE) - s0) / (-s0)
  cl <- cloglog_se(object, x, lp, fit, cov)
  quantile_band(fit, slope, cl$se, z)
}

quantile_band <- function(fit, slope, se_cl, z) {
  se <- as.vector(se_cl) / slope
  se[!is.finite(se) | !is.finite(as.vector(fit)) | as.vector(fit) <= 0] <- NA_real_
  lower <- as.vector(fit) * exp(-z * se / as.vector(fit))
  upper <- as.vector(fit) * exp(z * se / as.vector(fit))
  shape <- function(v) {
    attributes(v) <- attributes(fit)
    v
  }
  list(se = shape(se), lower = shape(lower), upper = shape(upper))
}

check_times <- function(times) {
  check_not_empty(times, "times", "time")
  if (!is.numeric(times) || anyNA(times)) {
    stop("`times` must be numeric, without NA", call. = FALSE)
  }
  if (any(times < 0)) stop("`times` must not be below 0", call. = FALSE)
}

check_probabilities <- function(p) {
  check_not_empty(p, "p", "probability")
  if (!is.numeric(p) || anyNA(p) || any(p < 0 | p > 1)) {
    stop("`p` must be probabilities in [0, 1]", call. = FALSE)
  }
}

# An empty vector of times or probabilities is its own fault, not one of
# type or missing values.
check_not_empty <- function(x, name, one) {
  if (!length(x)) stop("`", name, "` is empty: give at least one ", one, call. = FALSE)
}

# S(t | x) = S0(t)^exp(lp), through log S0 for accuracy in the tail.
survival_matrix <- function(d, lp, times) {
  log_s0 <- lcdist_cdf(d, times, lower.tail = FALSE, log.p = TRUE)
  out <- exp(outer(exp(lp), log_s0))
  dimnames(out) <- list(names(lp), format(times, trim = TRUE))
  out
}

# Time t with S(t | x) = 1 - p: S0(t) = (1 - p)^exp(-lp).
quantile_matrix <- function(d, lp, p) {
  upper <- exp(outer(exp(-lp), log1p(-p)))
  out <- matrix(lcdist_quantile(d, as.vector(upper), lower.tail = FALSE),
                nrow = length(lp))
  dimnames(out) <- list(names(lp), format(p, trim = TRUE))
  out
}

# Pointwise survival bands of the curves of plot.lcph: one row per row of
# `newdata` (the baseline without it), one column per time.
lcph_plot_bands <- function(object, newdata, lp, at, level) {
  check_level(level)
  z <- stats::qnorm(1 - (1 - level) / 2)
  k <- sum(!is.na(object$coefficients))
  x <- if (is.null(newdata)) matrix(0, 1L, k) else new_design(object, newdata, stats::na.pass)$x
  cl <- cloglog_se(object, x, lp, at, lcph_full_covariance(object))
  survival_band(survival_matrix(object$dist, lp, at), cl$value, cl$se, z)
}
