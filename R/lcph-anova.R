#' @description
#' **Model comparison.** `anova()` of one fit gives the sequential
#' likelihood-ratio tests of its terms: the model is refitted with the terms
#' added one at a time, in the order of the formula, starting from the
#' baseline alone. `anova()` of several nested fits of the same
#' observations gives the likelihood-ratio test of each against the one
#' before, as [survival::anova.coxph()] does. A [survival::coxph()] fit
#' cannot be among them: its partial likelihood leaves the baseline out and
#' is not comparable with the full likelihood of an lcph fit. `extractAIC()`
#' counts the estimated coefficients as degrees of freedom (the baseline is
#' common to all models of the same observations), so that [stats::drop1()],
#' [stats::add1()] and [stats::step()] work as they do for coxph fits. The sub-models of `anova()` of one fit are
#' refitted on the fit's own observations (its model frame), with its engine,
#' control values, `moveKnots` and `resolution`, as [survival::anova.coxph()]
#' does: rows that the fit left out for a missing value stay out of every
#' sub-model. `drop1()`, `add1()` and `step()` refit through `update()` on the
#' data, and a refit that uses other rows than the fit (missing values in a
#' variable that is dropped) is an error there, as for coxph.
#'
#' @param object a fit returned by [lcph()]; for `anova`, the first of the
#'   fits to compare.
#' @param scale not used (for compatibility with [stats::extractAIC()]).
#' @param k the penalty per degree of freedom.
#' @param test for `anova`, `"Chisq"` (the default) or `"none"`.
#' @param fit for `extractAIC`, a fit returned by [lcph()].
#' @rdname lcph
#' @order 2
#' @name lcph
#' @aliases anova.lcph
#' @examples
#'
#' # Sequential likelihood-ratio tests, nested fits, drop1 and step.
#' set.seed(3)
#' d <- data.frame(x1 = rnorm(80), x2 = rbinom(80, 1, 0.5), x3 = rnorm(80))
#' t <- rweibull(80, 1.5, 10 * exp(-(0.8 * d$x1 - 0.6 * d$x2) / 1.5))
#' d$left <- floor(t / 2) * 2
#' d$right <- d$left + 2
#' f1 <- lcph(Surv(left, right, type = "interval2") ~ x1, data = d)
#' f3 <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2 + x3, data = d)
#' anova(f3)
#' anova(f1, f3)
#' drop1(f3, test = "Chisq")
#' extractAIC(f3)
#' step(f3, trace = 0)
#' @importFrom stats anova
#' @export
anova.lcph <- function(object, ..., test = c("Chisq", "none")) {
  test <- match_choice(test, c("Chisq", "none"), "test")
  dots <- list(...)
  named <- names(dots)
  if (!is.null(named) && any(nzchar(named))) {
    stop("anova() for lcph fits got `", named[nzchar(named)][1L], "` it does not use",
         call. = FALSE)
  }
  if (length(dots)) return(anova_lcph_list(c(list(object), dots), test))
  terms <- attr(object$terms, "term.labels")
  response <- deparse(object$terms[[2L]], width.cutoff = 500L)
  fits <- vector("list", length(terms) + 1L)
  for (i in seq_along(fits)) {
    fits[[i]] <- if (i == length(fits)) object else refit_terms(object, seq_len(i - 1L))
  }
  loglik <- vapply(fits, function(f) f$loglik, numeric(1))
  df <- vapply(fits, function(f) sum(!is.na(f$coefficients)), numeric(1))
  tab <- data.frame(loglik = loglik,
                    Chisq = c(NA, 2 * diff(loglik)),
                    Df = c(NA, diff(df)),
                    row.names = c("NULL", terms))
  if (test == "Chisq") {
    tab[["Pr(>|Chi|)"]] <- stats::pchisq(tab$Chisq, tab$Df, lower.tail = FALSE)
    tab[["Pr(>|Chi|)"]][!is.na(tab$Df) & tab$Df == 0] <- NA
  }
  structure(tab, heading = c("Analysis of Deviance Table",
                              paste0(" lcph: response is ", response),
                              "Terms added sequentially (first to last)\n"),
            class = c("anova", "data.frame"))
}

# Likelihood-ratio table of several fits of the same observations, each
# against the previous one, as anova.coxphlist.
anova_lcph_list <- function(fits, test) {
  if (!all(vapply(fits, inherits, logical(1), "lcph"))) {
    if (any(vapply(fits, inherits, logical(1), "coxph"))) {
      stop("anova() compares lcph fits only: a coxph fit's log-likelihood is a partial ",
           "likelihood, which leaves the baseline out, and cannot be set against an lcph ",
           "fit's full likelihood; fit the other model with lcph() too", call. = FALSE)
    }
    stop("anova() compares lcph fits only", call. = FALSE)
  }
  n <- vapply(fits, function(f) f$n, numeric(1))
  if (any(n != n[1L])) {
    stop("the fits use different numbers of observations (", paste(n, collapse = ", "),
         "): compare fits of the same data", call. = FALSE)
  }
  same <- vapply(fits[-1L], function(f) {
    isTRUE(all.equal(f$y, fits[[1L]]$y, check.attributes = FALSE))
  }, logical(1))
  if (!all(same)) {
    stop("the fits use different observations: compare fits of the same data", call. = FALSE)
  }
  # Maxima over different families of baselines (free knots, or grids of
  # another resolution) do not differ by the covariates alone.
  settings <- vapply(fits, function(f) {
    if (identical(f$engine, "reference")) {
      paste0("reference engine (moveKnots = ", f$moveKnots, ", resolution = ",
             format(f$resolution), ")")
    } else paste(f$engine, "engine")
  }, character(1))
  if (length(unique(settings)) > 1L) {
    warning("the fits were made with different settings (",
            paste(unique(settings), collapse = "; "), "): their log-likelihoods are maxima ",
            "over different baselines, so the tests do not compare the covariates alone; ",
            "refit with the same engine", call. = FALSE)
  }
  loglik <- vapply(fits, function(f) f$loglik, numeric(1))
  df <- vapply(fits, function(f) sum(!is.na(f$coefficients)), numeric(1))
  tab <- data.frame(loglik = loglik,
                    Chisq = c(NA, abs(2 * diff(loglik))),
                    Df = c(NA, abs(diff(df))),
                    row.names = seq_along(fits))
  if (test == "Chisq") {
    tab[["Pr(>|Chi|)"]] <- stats::pchisq(tab$Chisq, tab$Df, lower.tail = FALSE)
    tab[["Pr(>|Chi|)"]][!is.na(tab$Df) & tab$Df == 0] <- NA
  }
  models <- vapply(fits, function(f) {
    paste(deparse(stats::formula(f$terms)[[3L]], width.cutoff = 500L), collapse = " ")
  }, character(1))
  heading <- c("Analysis of Deviance Table",
               paste0(" lcph: response is ",
                      deparse(fits[[1L]]$terms[[2L]], width.cutoff = 500L)),
               paste0(" Model ", seq_along(models), ": ~ ", models), "")
  structure(tab, heading = heading, class = c("anova", "data.frame"))
}

# The fit of the sub-model with the terms `keep` of `object`'s model, on the
# rows of its model frame, with its other arguments.
refit_terms <- function(object, keep) {
  terms <- if (length(keep)) object$terms[keep] else {
    stats::terms(stats::reformulate("1", response = object$terms[[2L]],
                                    env = environment(object$terms)))
  }
  mf <- object$model
  attr(mf, "terms") <- terms
  call <- object$call
  call$formula <- stats::formula(terms)
  control <- if (is.null(object$control)) lcph_control() else object$control
  resolution <- if (is.null(object$resolution)) 25 else object$resolution
  # A submodel of a fit whose tail is tied at an exact largest time is fitted
  # in that family, so that the models nest (with top = "highest" each
  # submodel is the higher of its families, as the fit is).
  tie_top <- identical(object$top_family, "tied") && !identical(control$top, "highest")
  lcph_frame_fit(mf, call, object$engine, control, object$moveKnots, resolution,
                 tie_top = tie_top)
}

#' @rdname lcph
#' @order 2
#' @importFrom stats extractAIC
#' @export
extractAIC.lcph <- function(fit, scale = 0, k = 2, ...) {
  edf <- sum(!is.na(fit$coefficients))
  c(edf, -2 * fit$loglik + k * edf)
}
